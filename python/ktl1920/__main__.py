"""python3 -m ktl1920 group ...: see ktl1920.cli."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())

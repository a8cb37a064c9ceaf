"""ktl1920: the grouping plug-in for hospital activity, from Python.

    import pandas as pd, ktl1920
    plugin = ktl1920.Plugin()
    plugin.prepare("reference/", key_file="reference.key")
    extract = pd.read_csv("episodes.csv", dtype=str, keep_default_na=False)
    result = plugin.group_episodes(extract, threads=8)
    result.episodes, result.spells, result.errors, result.summary

``ktl1920.dask`` groups a Dask DataFrame across a cluster; ``python3 -m ktl1920 group`` does so
from the command line.
"""

from . import _native
from .plugin import (ColumnMap, GroupResult, LIBRARY_NAME, Plugin, PreparationError,
                     SupersededError, column_map_of)

#: The version of the package, which is that of ktl and the plug-in it was built with.
__version__: str = _native.version()

__all__ = ["ColumnMap", "GroupResult", "LIBRARY_NAME", "Plugin", "PreparationError",
           "SupersededError", "column_map_of", "__version__"]

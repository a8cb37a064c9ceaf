"""python3 -m ktl1920 group: groups an episode extract across a Dask cluster and writes the same
three CSV files as ``ktl group``."""

import argparse
import os
import sys
import time

USAGE = """Groups every spell of the episode extract INPUT across a Dask cluster and writes the same
three files as `ktl group`: PREFIX.episodes.csv, PREFIX.spells.csv and PREFIX.errors.csv (PREFIX
is INPUT without .csv unless -o names it). The files are written as ktl group writes them: under
temporary names of their own (removed if the run fails or is stopped by a signal) and put in place
together once the run is complete; no output may be a file the run reads.

The extract is cut into partitions of about --blocksize bytes, and each border is moved past the
spell that crosses it, so a spell is never split (a quoted field may not hold a line break).

Exit status: 0 every record was grouped; 1 the run finished, but some records could not be read
or grouped (each has its answer in place); 2 failure."""


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m ktl1920", description="ktl1920 on a cluster")
    commands = p.add_subparsers(dest="command", required=True)
    g = commands.add_parser("group", description=USAGE,
                            formatter_class=argparse.RawDescriptionHelpFormatter)
    where = g.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the Dask scheduler to use, e.g. tcp://10.0.0.1:8786")
    where.add_argument("--local", metavar="N", type=int,
                       help="start N worker processes on this machine instead")
    g.add_argument("input", metavar="INPUT", help="the episode extract (CSV with a header)")
    g.add_argument("-o", "--output", metavar="PREFIX", help="where the three files go")
    g.add_argument("--ref", required=True, metavar="REFDIR",
                   help="the reference folder: a path the workers see, unless --send-reference")
    g.add_argument("--send-reference", action="store_true",
                   help="read the reference files here and send them to the workers as bytes")
    g.add_argument("--key-file", metavar="FILE",
                   help="the key file, a path on the workers (else the workers' "
                        "KTL_REFERENCE_KEY or KTL_REFERENCE_KEY_FILE)")
    g.add_argument("--key-env", metavar="NAME",
                   help="the environment variable on the workers that holds the key")
    g.add_argument("--column-map", metavar="FILE", help="the extract's column map")
    g.add_argument("--mode", choices=("APC", "NAC"), default="APC")
    g.add_argument("--normalise-codes", "--normalize-codes", action="store_true")
    g.add_argument("--allow-unsorted", action="store_true",
                   help="group a partition whose spell keys come back as it is (as ktl's)")
    g.add_argument("--no-verify", action="store_true",
                   help="do not check the reference folder against its manifest")
    g.add_argument("--threads", type=int, default=1, metavar="N",
                   help="threads per partition on its worker (default 1)")
    g.add_argument("--blocksize", type=int, default=32 << 20, metavar="BYTES",
                   help="partition size (default 32 MiB)")
    # As ktl's; --encoding is its older name.
    g.add_argument("--input-encoding", "--encoding", dest="encoding", default="utf-8",
                   choices=("utf-8", "latin-1", "cp1252"),
                   help="the extract's text encoding (default utf-8)")
    g.add_argument("--quiet", action="store_true", help="print neither progress nor summary")
    return p


def _fail(message):
    print("python3 -m ktl1920 group: %s" % message, file=sys.stderr)
    return 2


def _read_extract(path, column_map, blocksize, encoding):
    import dask.dataframe as dd
    from . import _native
    with open(path, "rb") as f:
        header = f.readline().decode(encoding).rstrip("\r\n")
    delimiter = column_map.delimiter or _native.detect_delimiter(header)
    return dd.read_csv(path, sep=delimiter, dtype=str, keep_default_na=False, na_filter=False,
                       blocksize=blocksize, encoding=encoding)


def _add_counts(total, summary):
    for name, value in summary.items():
        if isinstance(value, int) and not isinstance(value, bool):
            total[name] = total.get(name, 0) + value


def _output_prefix(args):
    if args.output is not None:
        return args.output
    # In the current folder, as ktl's: the input's folder may be an installed one.
    name = os.path.basename(args.input)
    return name[:-4] if name.endswith(".csv") else name


def _connect(args):
    """The (cluster, client) pair: a local cluster when --local, else the scheduler's client
    (cluster None)."""
    from dask.distributed import Client, LocalCluster
    if args.local is not None:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        return cluster, Client(cluster)
    return None, Client(args.scheduler)


def _submit(client, args, column_map, reference):
    """The futures of the grouped partitions, in the extract's order."""
    from .dask import grouped_partitions, partition_by_spell
    ddf = partition_by_spell(_read_extract(args.input, column_map, args.blocksize,
                                           args.encoding), column_map)
    results, _ = grouped_partitions(ddf, reference, args.key_file, args.key_env, column_map,
                                    args.threads, args.normalise_codes, args.mode, text=True,
                                    verify=not args.no_verify,
                                    allow_unsorted=args.allow_unsorted)
    return client.compute(results)


def _write_in_order(futures, files, quiet):
    """Writes each partition's texts to files in the extract's order as they complete (the
    header from the first alone) and returns the summaries' counts added up."""
    from dask.distributed import as_completed
    from tqdm import tqdm
    index_of = {f.key: i for i, f in enumerate(futures)}
    ready, written, total = {}, 0, {}
    show = not quiet and sys.stderr.isatty()
    with tqdm(total=len(futures), unit="partition", disable=not show) as bar:
        for future in as_completed(futures):
            ready[index_of[future.key]] = future.result()
            bar.update(1)
            while written in ready:
                texts, summary = ready.pop(written)
                for i, text in enumerate(texts):
                    files.write(i, text if written == 0 else text[text.find(b"\n") + 1:])
                _add_counts(total, summary)
                written += 1
    return total


def _print_summary(total, seconds, outputs):
    from . import _native
    spells = total.get("Spells", 0)
    n = _native.with_separators  # 2,048 as ktl writes it
    print("ktl1920 group: %s spells, %s episodes in %.2f s (%s spells/s)"
          % (n(spells), n(total.get("Episodes", 0)), seconds,
             n(int(spells / seconds) if seconds else 0)), file=sys.stderr)
    print("  failed       %s spells, %s episodes" % (n(total.get("FailedSpells", 0)),
                                                     n(total.get("FailedEpisodes", 0))),
          file=sys.stderr)
    print("  not grouped  %s bad records, %s refused by the plug-in"
          % (n(total.get("BadRecords", 0)), n(total.get("UngroupedRecords", 0))),
          file=sys.stderr)
    for o in outputs:
        print("  output       %s" % o, file=sys.stderr)


def run_group(args):
    # Imported before anything is checked, so that a machine without Dask or tqdm says so first.
    import dask.distributed  # noqa: F401
    import tqdm  # noqa: F401

    from . import ColumnMap, PreparationError
    from .dask import ReferenceFiles, SpellSplitError

    if not os.path.isfile(args.input):
        return _fail("cannot read the input %s" % args.input)
    prefix = _output_prefix(args)
    outputs = [prefix + ".episodes.csv", prefix + ".spells.csv", prefix + ".errors.csv"]
    from . import _native
    # ktl group's own check and refusal: no output may be the input, the column map, the key
    # file or a reference file, by any name or link.
    refusal = _native.output_refusal(outputs, "-o", args.input, args.column_map or "",
                                     args.key_file or "", args.ref)
    if refusal:
        return _fail(refusal)
    try:
        column_map = ColumnMap.from_file(args.column_map) if args.column_map else ColumnMap()
        reference = ReferenceFiles.from_folder(args.ref) if args.send_reference else args.ref
    except (OSError, ValueError) as e:
        return _fail(str(e))

    started = time.monotonic()
    try:
        cluster, client = _connect(args)
    except (OSError, ValueError) as e:
        return _fail("cannot reach the cluster: %s" % e)
    files = None
    try:
        futures = _submit(client, args, column_map, reference)
        # The output set of the batch host itself: exclusive temporary names, committed whole.
        files = _native.OutputSet(outputs)
        total = _write_in_order(futures, files, args.quiet)
        files.commit()
    except (PreparationError, SpellSplitError, ValueError, OSError) as e:
        return _fail(str(e))
    except Exception as e:  # the cluster failed: a worker or the scheduler was lost
        return _fail("the cluster failed: %s: %s" % (type(e).__name__, e))
    finally:
        if files is not None:
            files.abandon()
        try:
            client.close()
            if cluster is not None:
                cluster.close()
        except Exception:  # a scheduler that is gone cannot be told goodbye
            pass
    seconds = time.monotonic() - started
    if not args.quiet:
        _print_summary(total, seconds, outputs)
    return 1 if total.get("BadRecords", 0) + total.get("UngroupedRecords", 0) else 0


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.command == "group":
        return run_group(args)
    return 2

# Compares the R package with ktl on the sample: ktl_group_episodes's tables against the CSV
# files of ktl group, cell for cell as text, at each thread count; ktl_read_outputs against
# ktl_group_episodes; ktl_group_requests against ktl group's JSON lines; ktl_impact from
# REFERENCE to NEW_REFERENCE against ktl impact's four tables and its summary.
#   Rscript r/compare_ktl.R KTL REFERENCE SAMPLE_DIR WORK_DIR NEW_REFERENCE
# The package must be installed where R finds it, and KTL1920_LIBRARY name the plug-in.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 5)
ktl <- args[[1]]
reference <- args[[2]]
sample <- args[[3]]
work <- args[[4]]
new_reference <- args[[5]]
library(ktl1920)

key_file <- file.path(sample, "sample.key")
extract_file <- file.path(sample, "episodes.csv")
requests_file <- file.path(sample, "spells.jsonl")
failures <- 0L
check <- function(ok, what) {
  cat(if (ok) "ok  " else "FAIL", what, "\n")
  if (!ok) failures <<- failures + 1L
}

run_ktl <- function(..., command = c("group", "--ref", reference)) {
  status <- system2(ktl, c(command, "--key-file", key_file, ...), stdout = FALSE, stderr = FALSE)
  if (!status %in% c(0L, 1L)) stop("ktl ", command[[1]], " failed with status ", status)
}

# Whether a table equals a CSV file of ktl's, cell for cell as text.
same_as_file <- function(table, file) {
  expected <- read_text(file)
  got <- as_text(table)
  identical(names(got), names(expected)) && identical(dim(got), dim(expected)) &&
    all(mapply(identical, got, expected))
}

# A table as the texts ktl writes: flags true/false (empty for NA), numbers in decimal.
as_text <- function(table) {
  texts <- lapply(table, function(column) {
    if (is.logical(column)) return(ifelse(is.na(column), "", ifelse(column, "true", "false")))
    as.character(column)
  })
  as.data.frame(texts, stringsAsFactors = FALSE, check.names = FALSE)
}

read_text <- function(file) {
  read.csv(file, colClasses = "character", na.strings = character(), check.names = FALSE,
           encoding = "UTF-8")
}

plugin <- ktl_plugin()
ktl_prepare(plugin, reference, key_file = key_file)
extract <- read.csv(extract_file, colClasses = "character", na.strings = character())

for (mode in c("APC", "NAC")) {
  # 8 threads: each worker reads its own rows; fewer: the reading thread reads them.
  for (threads in c(1, 4, 8)) {
    prefix <- file.path(work, sprintf("ktl-%s-%d", mode, threads))
    # The sample is an admitted-care extract: it has no column for some items of NAC.
    run_ktl(extract_file, "--mode", mode, "--threads", threads, "--allow-missing-columns", "-o",
            prefix)
    result <- ktl_group_episodes(plugin, extract, threads = threads, mode = mode,
                                 allow_missing_columns = TRUE)
    for (kind in c("episodes", "spells", "errors")) {
      check(same_as_file(result[[kind]], paste0(prefix, ".", kind, ".csv")),
            sprintf("%s %s, %d thread(s): %d rows equal ktl group's cell for cell", mode, kind,
                    threads, nrow(result[[kind]])))
    }
    read <- ktl_read_outputs(prefix)
    check(identical(read[c("episodes", "spells", "errors")],
                    result[c("episodes", "spells", "errors")]),
          sprintf("%s, %d thread(s): ktl_read_outputs gives ktl_group_episodes's tables", mode,
                  threads))
  }
}

prefix <- file.path(work, "ktl-requests")
run_ktl(requests_file, "--threads", 4, "-o", paste0(prefix, ".jsonl"))
answers <- ktl_group_requests(plugin, readLines(requests_file, encoding = "UTF-8"), threads = 4,
                              parse = FALSE)
expected <- readLines(paste0(prefix, ".jsonl"), encoding = "UTF-8")
check(identical(answers, expected),
      sprintf("ktl_group_requests gives ktl group's %d JSON lines", length(expected)))

# Last: it leaves the plug-in prepared with the new folder.
prefix <- file.path(work, "ktl-impact")
run_ktl(extract_file, "-o", prefix, command = c("impact", "--ref", reference, "--ref", new_reference))
impact <- ktl_impact(reference, new_reference, extract, plugin = plugin, key_file = key_file)
for (kind in c("spells", "transitions", "episodes", "service_lines")) {
  check(same_as_file(impact[[kind]], paste0(prefix, ".", kind, ".csv")),
        sprintf("ktl_impact %s: %d rows equal ktl impact's cell for cell", kind,
                nrow(impact[[kind]])))
}

# A summary as named texts, one per leaf: a table as the list of its rows (ktl's JSON has
# arrays of objects), flags true/false, NULL as null. What depends on when and where it ran
# (the times, the paths, ktl's output files and the command that explains a spell) is left out.
leaves <- function(x) {
  if (is.null(x)) return("null")
  if (is.data.frame(x)) x <- lapply(seq_len(nrow(x)), function(i) as.list(x[i, , drop = FALSE]))
  if (is.list(x)) return(unlist(lapply(x, leaves)))
  if (is.logical(x)) return(ifelse(x, "true", "false"))
  as.character(x)
}
deterministic <- function(summary) {
  summary[c("Start", "Finish", "Files")] <- NULL
  summary$Plugin$Path <- NULL
  summary$Input$Path <- NULL
  summary$References <- lapply(summary$References, function(set) { set$Folder <- NULL; set })
  summary$Explained <- lapply(summary$Explained, function(spell) { spell$Command <- NULL; spell })
  leaves(summary)
}
summary_text <- paste(readLines(paste0(prefix, ".summary.json")), collapse = "")
expected <- deterministic(ktl1920:::.ktl_parse_json(summary_text))
got <- deterministic(impact$summary)
check(identical(got, expected),
      sprintf(paste("ktl_impact's summary is ktl impact's: %d values (%d dominant service lines",
                    "changed, %d spells explained)"),
              length(expected), impact$summary$DominantServiceLineChanged,
              length(impact$summary$Explained)))
if (!identical(got, expected)) {
  n <- seq_len(min(length(got), length(expected)))
  same <- names(got)[n] == names(expected)[n] & got[n] == expected[n]
  at <- c(which(!same), length(n) + 1L)[[1]]
  cat(sprintf("  %d values, ktl's %d; the first to differ, value %d: %s = %s, ktl's %s = %s\n",
              length(got), length(expected), at, names(got)[at], got[at], names(expected)[at],
              expected[at]))
}

if (failures > 0L) quit(status = 1)

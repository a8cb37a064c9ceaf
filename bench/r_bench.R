# Times the R package over an episode extract: ktl_group_episodes on 1 and N threads, the frame
# read beforehand (every column as text). Prints one line per figure: label, threads, spells,
# best nanoseconds.
#   Rscript bench/r_bench.R EXTRACT REFDIR KEYFILE THREADS REPEATS
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 5)
library(ktl1920)
plugin <- ktl_plugin()
ktl_prepare(plugin, args[[2]], key_file = args[[3]])
frame <- read.csv(args[[1]], colClasses = "character", na.strings = character())
repeats <- as.integer(args[[5]])
for (threads in sort(unique(c(1L, as.integer(args[[4]]))))) {
  best <- Inf
  for (i in seq_len(repeats)) {
    start <- Sys.time()
    spells <- nrow(ktl_group_episodes(plugin, frame, threads = threads)$spells)
    best <- min(best, as.numeric(difftime(Sys.time(), start, units = "secs")))
  }
  cat(sprintf("ktl_group_episodes\t%d\t%d\t%.0f\n", threads, spells, best * 1e9))
}

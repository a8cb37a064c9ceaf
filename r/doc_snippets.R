# Runs the R code blocks of documentation pages as written and checks what they print: in each
# ```r block, the "#>" lines after an expression are the output it must give (as knitr shows
# it); a block without them must run without error. The blocks of one page run in order in one
# session, in WORK_DIR, which the caller fills with the files the pages name.
#   Rscript r/doc_snippets.R WORK_DIR PAGE.md...
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 2)
work <- normalizePath(args[[1]])
pages <- normalizePath(args[-1])
failures <- 0L

# The ```r blocks of a page: each a list of code lines and expected output lines.
blocks_of <- function(page) {
  lines <- readLines(page, encoding = "UTF-8")
  starts <- which(lines == "```r")
  lapply(starts, function(start) {
    end <- start + which(lines[(start + 1):length(lines)] == "```")[1]
    body <- lines[(start + 1):(end - 1)]
    list(line = start, body = body)
  })
}

# Splits a block into steps: code lines, then the "#>" lines that follow them.
steps_of <- function(body) {
  steps <- list()
  code <- character()
  output <- character()
  for (line in body) {
    if (startsWith(line, "#>")) {
      output <- c(output, sub("^#> ?", "", line))
    } else {
      if (length(output) > 0) {
        steps[[length(steps) + 1L]] <- list(code = code, output = output)
        code <- character()
        output <- character()
      }
      code <- c(code, line)
    }
  }
  steps[[length(steps) + 1L]] <- list(code = code, output = output)
  steps
}

# What evaluating code prints, as at the console: visible values printed, messages left out.
printed <- function(code, env) {
  capture.output({
    for (expr in parse(text = code, keep.source = FALSE)) {
      value <- withVisible(eval(expr, env))
      if (value$visible) print(value$value)
    }
  })
}

setwd(work)
for (page in pages) {
  env <- new.env(parent = globalenv())
  for (block in blocks_of(page)) {
    where <- sprintf("%s:%d", basename(page), block$line)
    before <- failures
    for (step in steps_of(block$body)) {
      got <- tryCatch(printed(step$code, env), error = function(e) {
        structure(conditionMessage(e), class = "failed")
      })
      if (inherits(got, "failed")) {
        cat("FAIL", where, "stopped:", got, "\n")
        failures <- failures + 1L
        break
      }
      if (length(step$output) > 0 && !identical(trimws(got, "right"), trimws(step$output, "right"))) {
        cat("FAIL ", where, ": printed\n", paste0("#> ", got, "\n"), "instead of\n",
            paste0("#> ", step$output, "\n"), sep = "")
        failures <- failures + 1L
      }
    }
    if (failures == before) cat("ok  ", where, "\n")
  }
}
if (failures > 0L) quit(status = 1)

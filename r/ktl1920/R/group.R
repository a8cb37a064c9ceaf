# Grouping data frames and JSON requests, explaining one spell, and reading ktl's files.

ktl_column_map <- function(file = NULL, text = NULL) {
  if (!is.null(file) && !is.null(text)) stop("give file or text, not both", call. = FALSE)
  if (!is.null(file)) {
    if (!is.character(file) || length(file) != 1L || !file.exists(file))
      stop("file: the column map file ", file, " does not exist", call. = FALSE)
    text <- paste(readLines(file, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  } else if (is.null(text)) {
    text <- .ktl_default_column_map()
  } else if (!is.character(text)) {
    stop("text must be the text of a column map", call. = FALSE)
  } else {
    text <- paste(text, collapse = "\n")
  }
  # Parsed now, so that a mistake is reported where the map is made.
  tryCatch(.ktl_map_columns(text, character()), error = function(e) {
    message <- conditionMessage(e)
    if (startsWith(message, "column_map: ")) stop(message, call. = FALSE)
  })
  structure(text, class = "ktl_column_map")
}

print.ktl_column_map <- function(x, ...) {
  cat(unclass(x), sep = "\n")
  invisible(x)
}

# A map's text from NULL (the built-in map), a ktl_column_map, or the path of a map file.
.map_text <- function(column_map) {
  if (is.null(column_map)) return(.ktl_default_column_map())
  if (inherits(column_map, "ktl_column_map")) return(unclass(column_map))
  if (is.character(column_map) && length(column_map) == 1L && !is.na(column_map)) {
    if (!file.exists(column_map))
      stop("column_map: the column map file ", column_map, " does not exist", call. = FALSE)
    return(unclass(ktl_column_map(file = column_map)))
  }
  stop("column_map must be NULL (the built-in map), ktl_column_map(...) or a map file's path",
       call. = FALSE)
}

# A column's cells as the texts an extract would hold, in UTF-8: NA is an empty field, whole
# numbers are written without a decimal point, factors by their labels.
.cells_as_text <- function(x, name) {
  if (is.character(x)) return(enc2utf8(x))
  if (is.factor(x)) return(enc2utf8(as.character(x)))
  if (is.double(x) && is.null(attributes(x))) {
    out <- as.character(x)
    out[is.nan(x)] <- NA_character_
    whole <- !is.na(x) & is.finite(x) & x == trunc(x) & abs(x) < 1e15
    out[whole] <- sprintf("%.0f", x[whole])
    return(out)
  }
  if (is.list(x)) stop("df: the column ", name, " is a list; give its cells as text",
                       call. = FALSE)
  as.character(x)
}

# The frame's columns that the map reads, as texts (NULL for the others), for the native side.
.frame_columns <- function(df, map_text) {
  if (!is.data.frame(df)) stop("df must be a data frame (data.frame, data.table or tibble)",
                               call. = FALSE)
  header <- names(df)
  needed <- .ktl_map_columns(map_text, header)
  columns <- vector("list", length(header))
  for (i in needed) columns[[i]] <- .cells_as_text(df[[i]], header[[i]])
  list(header = header, columns = columns)
}

# A result table in the class of the frame it came from, when that is a data.table or tibble.
.like <- function(table, df) {
  if (inherits(df, "data.table") && requireNamespace("data.table", quietly = TRUE))
    return(data.table::as.data.table(table))
  if (inherits(df, "tbl_df") && requireNamespace("tibble", quietly = TRUE))
    return(tibble::as_tibble(table))
  table
}

ktl_group_episodes <- function(plugin, df, column_map = NULL, threads = NULL,
                               normalise_codes = FALSE, mode = "APC",
                               allow_missing_columns = FALSE) {
  .check_plugin(plugin)
  threads <- .threads_of(threads)
  normalise_codes <- .flag_of(normalise_codes, "normalise_codes")
  allow_missing_columns <- .flag_of(allow_missing_columns, "allow_missing_columns")
  mode <- .mode_of(mode)
  map_text <- .map_text(column_map)
  frame <- .frame_columns(df, map_text)
  result <- .ktl_group_frame(plugin$native, plugin$generation, plugin$folder, map_text,
                             frame$columns, frame$header, threads, mode, normalise_codes,
                             allow_missing_columns, FALSE)
  summary <- c(result$summary, list(
    MissingColumns = result$missing, Threads = threads, Mode = mode,
    NormaliseCodes = normalise_codes,
    Reference = list(Folder = plugin$folder, Fingerprint = paste0("sha1:", plugin$fingerprint))))
  list(episodes = .like(result$episodes, df), spells = .like(result$spells, df),
       errors = .like(result$errors, df), summary = summary)
}

ktl_group_requests <- function(plugin, requests, threads = NULL, mode = NULL,
                               normalise_codes = FALSE, parse = TRUE) {
  .check_plugin(plugin)
  if (!is.character(requests) || anyNA(requests))
    stop("requests must be a character vector of JSON requests, one a line as ktl group reads",
         call. = FALSE)
  threads <- .threads_of(threads)
  mode <- .mode_of(mode, allow_null = TRUE)
  normalise_codes <- .flag_of(normalise_codes, "normalise_codes")
  parse <- .flag_of(parse, "parse")
  answers <- .ktl_group_requests(plugin$native, plugin$generation, plugin$folder,
                                 enc2utf8(requests), threads, mode, normalise_codes)
  if (!parse) return(answers)
  lapply(answers, .ktl_parse_json)
}

ktl_explain <- function(plugin, df, spell, column_map = NULL, mode = "APC",
                        normalise_codes = FALSE, brief = FALSE) {
  .check_plugin(plugin)
  if (!is.character(spell) || length(spell) != 1L || is.na(spell))
    stop("spell must be one spell key (the column map's @spell-key columns joined by ':')",
         call. = FALSE)
  mode <- .mode_of(mode)
  normalise_codes <- .flag_of(normalise_codes, "normalise_codes")
  brief <- .flag_of(brief, "brief")
  map_text <- .map_text(column_map)
  frame <- .frame_columns(df, map_text)
  traced <- .ktl_explain(plugin$native, plugin$generation, plugin$folder, map_text,
                         frame$columns, frame$header, enc2utf8(spell), mode, normalise_codes,
                         brief)
  answer <- .ktl_parse_json(traced$answer)
  structure(answer, class = "ktl_trace", text = traced$text, request = traced$request)
}

print.ktl_trace <- function(x, ...) {
  cat(attr(x, "text"))
  invisible(x)
}

ktl_read_outputs <- function(prefix, summary = NULL) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix))
    stop("prefix must be the output prefix of a ktl group run (its -o)", call. = FALSE)
  read <- function(kind) {
    file <- paste0(prefix, ".", kind, ".csv")
    if (!file.exists(file)) stop("prefix: ", file, " does not exist", call. = FALSE)
    bytes <- readBin(file, "raw", n = file.size(file))
    tryCatch(.ktl_read_csv(bytes), error = function(e)
      stop(file, ": ", conditionMessage(e), call. = FALSE))
  }
  out <- list(episodes = read("episodes"), spells = read("spells"), errors = read("errors"),
              summary = NULL)
  if (!is.null(summary)) {
    if (!is.character(summary) || length(summary) != 1L || !file.exists(summary))
      stop("summary: the summary file ", summary, " does not exist", call. = FALSE)
    text <- rawToChar(readBin(summary, "raw", n = file.size(summary)))
    out$summary <- .ktl_parse_json(text)
  }
  out
}

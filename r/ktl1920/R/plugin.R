# The plug-in from R: loading it, preparing it with a reference folder, and the rules every
# grouping function shares. The plug-in is one object per process: every handle on the same
# library shares its one preparation, and a handle whose preparation was replaced since by
# another ktl_prepare() is refused rather than silently grouping with other reference data.

.library_names <- c("libktl1920.so.1", "libktl1920.so")

# The library file ktl_plugin() opens, with the place it came from.
.library_choice <- function(path) {
  if (!is.null(path)) {
    if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
      stop("path must be one file name of the plug-in library, or NULL", call. = FALSE)
    return(list(paths = path.expand(path), from = "path"))
  }
  option <- getOption("ktl1920.library")
  if (!is.null(option))
    return(list(paths = path.expand(as.character(option)[1L]),
                from = "options(ktl1920.library)"))
  variable <- Sys.getenv("KTL1920_LIBRARY")
  if (nzchar(variable)) return(list(paths = path.expand(variable), from = "KTL1920_LIBRARY"))
  list(paths = .library_names, from = "the system loader")
}

ktl_plugin <- function(path = NULL, buffer_size = 65536) {
  if (!is.numeric(buffer_size) || length(buffer_size) != 1L || is.na(buffer_size) ||
      buffer_size < 256 || buffer_size > 2^31)
    stop("buffer_size must be a number of bytes from 256 up", call. = FALSE)
  choice <- .library_choice(path)
  reasons <- character()
  for (candidate in choice$paths) {
    native <- tryCatch(.ktl_open(candidate, buffer_size),
                       error = function(e) { reasons[[length(reasons) + 1L]] <<- conditionMessage(e); NULL })
    if (!is.null(native)) {
      plugin <- new.env(parent = emptyenv())
      plugin$native <- native
      info <- .ktl_info(native)
      plugin$path <- info$path
      # A library already prepared through another handle: this one shares that preparation.
      plugin$generation <- info$generation
      plugin$folder <- info$folder
      plugin$fingerprint <- if (nzchar(info$folder)) .ktl_fingerprint(info$folder) else ""
      plugin$manifest <- info$manifest
      class(plugin) <- "ktl_plugin"
      return(plugin)
    }
  }
  stop(paste0("cannot load the plug-in (from ", choice$from, "):\n  ",
              paste(reasons, collapse = "\n  "),
              "\nGive its file with ktl_plugin(path), options(ktl1920.library = ...) or the ",
              "KTL1920_LIBRARY variable."), call. = FALSE)
}

# Stops unless plugin is a handle made by ktl_plugin().
.check_plugin <- function(plugin) {
  if (!inherits(plugin, "ktl_plugin"))
    stop("plugin must be a plug-in loaded with ktl_plugin()", call. = FALSE)
  invisible(plugin)
}

ktl_available <- function(path = NULL) {
  !is.null(tryCatch(ktl_plugin(path), error = function(e) NULL))
}

print.ktl_plugin <- function(x, ...) {
  info <- .ktl_info(x$native)
  cat("<ktl_plugin>", info$name, info$version, "from", info$path, "\n")
  if (x$generation == 0) {
    cat("  not prepared: ktl_prepare(plugin, folder)\n")
  } else if (x$generation != info$generation) {
    cat("  its preparation with", x$folder, "was superseded by one with", info$folder, "\n")
  } else {
    cat("  prepared with", x$folder, "\n")
  }
  invisible(x)
}

ktl_info <- function(plugin) {
  .check_plugin(plugin)
  info <- .ktl_info(plugin$native)
  info[c("name", "version", "major", "minor", "type", "protocol", "description", "interface",
         "path")]
}

ktl_schema <- function(plugin) {
  .check_plugin(plugin)
  .ktl_parse_json(.ktl_schema(plugin$native))
}

# The condition a failed preparation signals: the plug-in's report, parsed, and its text.
.preparation_error <- function(folder, problem, report_text, call) {
  report <- if (nzchar(report_text)) {
    tryCatch(.ktl_parse_json(report_text), error = function(e) list())
  } else list()
  message <- if (nzchar(problem)) problem else
    paste0("preparing the plug-in with ", folder, " failed; the plug-in reported:\n",
           if (nzchar(report_text)) report_text else "(no report)")
  structure(class = c("ktl_preparation_error", "error", "condition"),
            list(message = message, call = call, folder = folder, problem = problem,
                 report = report, report_text = report_text))
}

ktl_prepare <- function(plugin, folder, key_file = NULL, verify = TRUE) {
  .check_plugin(plugin)
  if (!is.character(folder) || length(folder) != 1L || is.na(folder))
    stop("folder must be the path of one reference folder", call. = FALSE)
  folder <- path.expand(folder)
  if (!dir.exists(folder))
    stop("folder: the reference folder ", folder, " does not exist; pass the folder that holds ",
         "the six .csv.enc reference files", call. = FALSE)
  if (!endsWith(folder, "/")) folder <- paste0(folder, "/")
  key_path <- ""
  if (!is.null(key_file)) {
    if (!is.character(key_file) || length(key_file) != 1L || is.na(key_file))
      stop("key_file must be the path of the file that holds the key, or NULL", call. = FALSE)
    key_path <- path.expand(key_file)
    if (!file.exists(key_path))
      stop("key_file: the key file ", key_path, " does not exist", call. = FALSE)
    if (dir.exists(key_path))
      stop("key_file: ", key_path, " is a folder; name the file that holds the key",
           call. = FALSE)
  }
  if (!is.logical(verify) || length(verify) != 1L || is.na(verify))
    stop("verify must be TRUE or FALSE", call. = FALSE)
  # Only the key file's name passes through R: the plug-in reads the key itself.
  result <- .ktl_prepare(plugin$native, folder, key_path, verify)
  plugin$generation <- result$generation
  plugin$folder <- folder
  plugin$fingerprint <- .ktl_fingerprint(folder)
  plugin$manifest <- result$manifest
  if (!result$prepared)
    stop(.preparation_error(folder, result$problem, result$report, sys.call()))
  invisible(plugin)
}

ktl_sample <- function() {
  folder <- system.file("extdata", "sample", package = "ktl1920")
  if (!nzchar(folder)) stop("the package was installed without its sample", call. = FALSE)
  list(folder = file.path(folder, "reference"),
       key_file = file.path(folder, "sample.key"),
       episodes = file.path(folder, "episodes.csv"),
       requests = file.path(folder, "requests.jsonl"))
}

# The number of threads to group on: threads, else every CPU this process may use (its
# affinity and any CPU quota).
.threads_of <- function(threads) {
  if (is.null(threads)) return(.ktl_usable_cpus())
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads != trunc(threads) || threads < 1 || threads > 1024)
    stop("threads must be a whole number from 1 to 1024, or NULL for every usable CPU",
         call. = FALSE)
  as.integer(threads)
}

.flag_of <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop(name, " must be TRUE or FALSE", call. = FALSE)
  value
}

.mode_of <- function(mode, allow_null = FALSE) {
  if (allow_null && is.null(mode)) return("")
  if (!is.character(mode) || length(mode) != 1L || !(mode %in% c("APC", "NAC")))
    stop("mode must be \"APC\" or \"NAC\"", call. = FALSE)
  mode
}

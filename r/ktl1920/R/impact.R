# What new reference data changes: one frame grouped under two preparations, compared spell by
# spell and episode by episode as ktl impact compares them.

# Each spell's and episode's outcome under one prepared handle.
.outcomes <- function(plugin, frame, map_text, mode, normalise_codes, allow_missing_columns) {
  .ktl_outcomes(plugin$native, plugin$generation, plugin$folder, map_text, frame$columns,
                frame$header, mode, normalise_codes, allow_missing_columns)
}

# The lines of after not in before, each as often as it is there more, in byte order.
.gained <- function(before, after) {
  for (line in before) {
    at <- match(line, after)
    if (!is.na(at)) after <- after[-at]
  }
  sort(after, method = "radix")
}

.lines_of <- function(text) if (nzchar(text)) strsplit(text, ";", fixed = TRUE)[[1]] else character()

ktl_impact <- function(old, new, df, plugin = NULL, key_file = NULL, verify = TRUE,
                       column_map = NULL, mode = "APC", normalise_codes = FALSE,
                       allow_missing_columns = FALSE) {
  mode <- .mode_of(mode)
  normalise_codes <- .flag_of(normalise_codes, "normalise_codes")
  allow_missing_columns <- .flag_of(allow_missing_columns, "allow_missing_columns")
  map_text <- .map_text(column_map)
  frame <- .frame_columns(df, map_text)
  outcomes <- function(handle) {
    .outcomes(handle, frame, map_text, mode, normalise_codes, allow_missing_columns)
  }
  folders <- is.character(old) && is.character(new)
  if (folders) {
    # One plug-in prepared with each folder in turn: it stays prepared with new.
    if (is.null(plugin)) plugin <- ktl_plugin()
    .check_plugin(plugin)
    ktl_prepare(plugin, old, key_file = key_file, verify = verify)
    before <- outcomes(plugin)
    ktl_prepare(plugin, new, key_file = key_file, verify = verify)
    after <- outcomes(plugin)
  } else if (inherits(old, "ktl_plugin") && inherits(new, "ktl_plugin")) {
    # Two plug-in libraries, each prepared; one library's two handles share one preparation,
    # so the older of them is refused as superseded.
    before <- outcomes(old)
    after <- outcomes(new)
  } else {
    stop("old and new must be two reference folders, or two prepared plug-ins (ktl_plugin())",
         call. = FALSE)
  }

  a <- before$spells
  b <- after$spells
  both <- a$grouped & b$grouped
  spells <- data.frame(
    record = a$record[both], spell_id = a$id[both],
    old_dominant_service_line = a$dominant[both], new_dominant_service_line = b$dominant[both],
    dominant_changed = a$dominant[both] != b$dominant[both],
    old_dominant_npoc = a$npoc[both], new_dominant_npoc = b$npoc[both],
    npoc_changed = a$npoc[both] != b$npoc[both], stringsAsFactors = FALSE)

  # Every pair of dominant service lines, most frequent first; ties in byte order.
  pairs <- unique(spells[c("old_dominant_service_line", "new_dominant_service_line")])
  pairs <- pairs[order(pairs[[1]], pairs[[2]], method = "radix"), ]
  key <- function(x, y) paste(x, y, sep = "\r")
  counts <- table(factor(key(spells[[3]], spells[[4]]), levels = key(pairs[[1]], pairs[[2]])))
  transitions <- data.frame(old_dominant_service_line = pairs[[1]],
                            new_dominant_service_line = pairs[[2]],
                            spells = as.integer(counts), stringsAsFactors = FALSE)
  transitions <- transitions[order(-transitions$spells, method = "radix"), ]
  transitions$changed <- transitions[[1]] != transitions[[2]]
  rownames(transitions) <- NULL

  # Episode e of a spell under the old folder against episode e under the new one.
  ea <- before$episodes
  eb <- after$episodes
  ea$index <- ave(ea$record, ea$record, FUN = seq_along)
  eb$index <- ave(eb$record, eb$record, FUN = seq_along)
  paired <- merge(ea[ea$record %in% spells$record, ], eb, by = c("record", "index"),
                  suffixes = c("", ".new"), sort = FALSE)
  paired <- paired[order(paired$record, paired$index), ]
  changed <- paired$lines != paired$lines.new
  gained <- character()
  lost <- character()
  keep <- logical(nrow(paired))
  for (i in which(changed)) {
    before_lines <- .lines_of(paired$lines[[i]])
    after_lines <- .lines_of(paired$lines.new[[i]])
    plus <- .gained(before_lines, after_lines)
    minus <- .gained(after_lines, before_lines)
    if (length(plus) + length(minus) == 0) next
    keep[[i]] <- TRUE
    gained <- c(gained, paste(plus, collapse = ";"))
    lost <- c(lost, paste(minus, collapse = ";"))
  }
  spell_ids <- a$id[match(paired$record[keep], a$record)]
  episodes <- data.frame(record = paired$record[keep], spell_id = spell_ids,
                         episode_id = paired$id[keep], gained = gained, lost = lost,
                         stringsAsFactors = FALSE)

  summary <- list(Spells = nrow(a), NotGrouped = sum(!both),
                  DominantServiceLineChanged = sum(spells$dominant_changed),
                  DominantNpocChanged = sum(spells$npoc_changed), Episodes = nrow(paired),
                  EpisodesWithServiceLinesChanged = nrow(episodes))
  list(spells = .like(spells, df), transitions = .like(transitions, df),
       episodes = .like(episodes, df), summary = summary)
}

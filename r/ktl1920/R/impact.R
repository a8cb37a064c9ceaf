# What new reference data changes: one frame grouped under two preparations, compared spell by
# spell and episode by episode as ktl impact compares them, with the same tables and summary.

# Each spell's and episode's outcome under one prepared handle.
.outcomes <- function(plugin, frame, map_text, mode, normalise_codes, allow_missing_columns) {
  .ktl_outcomes(plugin$native, plugin$generation, plugin$folder, map_text, frame$columns,
                frame$header, mode, normalise_codes, allow_missing_columns)
}

# The answers of CS_ProcessTrace for the records numbered in records; NULL when the plug-in
# cannot trace.
.traces <- function(plugin, frame, map_text, mode, normalise_codes, records) {
  .ktl_traces(plugin$native, plugin$generation, plugin$folder, map_text, frame$columns,
              frame$header, mode, normalise_codes, as.integer(records))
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

# Counts of values as a frame, the commonest first; ties in byte order.
.counted <- function(values, value_name, count_name) {
  names <- sort(unique(values), method = "radix")
  counts <- as.numeric(table(factor(values, levels = names)))
  at <- order(-counts, method = "radix")
  frame <- data.frame(names[at], counts[at], stringsAsFactors = FALSE)
  names(frame) <- c(value_name, count_name)
  frame
}

# One reference set of the summary, as ktl impact's "References" give it.
.reference_set <- function(role, plugin) {
  fingerprint <- plugin$fingerprint
  manifest <- plugin$manifest
  c(list(Role = role, Folder = plugin$folder,
         Fingerprint = if (nzchar(fingerprint)) paste0("sha1:", fingerprint) else ""),
    manifest["Manifest"], list(Name = manifest$Name, Version = manifest$Version,
                               MadeAt = manifest$MadeAt))
}

.utc_now <- function() format(Sys.time(), "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")

ktl_impact <- function(old, new, df, plugin = NULL, key_file = NULL, verify = TRUE,
                       column_map = NULL, mode = "APC", normalise_codes = FALSE,
                       allow_missing_columns = FALSE) {
  start <- .utc_now()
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
    sets <- list(.reference_set("Old", plugin))
    before <- outcomes(plugin)
    ktl_prepare(plugin, new, key_file = key_file, verify = verify)
    sets[[2]] <- .reference_set("New", plugin)
    after <- outcomes(plugin)
    handles <- list(plugin, plugin)
  } else if (inherits(old, "ktl_plugin") && inherits(new, "ktl_plugin")) {
    # Two plug-in libraries, each prepared; one library's two handles share one preparation,
    # so the older of them is refused as superseded.
    before <- outcomes(old)
    after <- outcomes(new)
    sets <- list(.reference_set("Old", old), .reference_set("New", new))
    handles <- list(old, new)
  } else {
    stop("old and new must be two reference folders, or two prepared plug-ins (ktl_plugin())",
         call. = FALSE)
  }

  # The key and provenance columns every row starts with, as ktl group writes them.
  key_columns <- before$key_columns
  keys <- t(before$keys)
  provenance <- function(rows, lines) {
    out <- data.frame(Record = before$spells$record[rows], Line = as.integer(lines),
                      Mode = before$spells$mode[rows], stringsAsFactors = FALSE)
    for (k in seq_along(key_columns)) out[[key_columns[[k]]]] <- unname(keys[rows, k])
    out$SpellId <- before$spells$spell_id[rows]
    out
  }

  a <- before$spells
  b <- after$spells
  both <- a$grouped & b$grouped
  rows <- which(both)
  spells <- provenance(rows, a$line[rows])
  spells$OldDominantServiceLine <- a$dominant[rows]
  spells$NewDominantServiceLine <- b$dominant[rows]
  spells$DominantServiceLineChanged <- a$dominant[rows] != b$dominant[rows]
  spells$OldDominantNpoc <- a$npoc[rows]
  spells$NewDominantNpoc <- b$npoc[rows]
  spells$DominantNpocChanged <- a$npoc[rows] != b$npoc[rows]

  # Every pair of dominant service lines: the changed pairs first, each part most frequent
  # first, ties in byte order.
  key <- function(x, y) paste(x, y, sep = "\r")
  pairs <- unique(spells[c("OldDominantServiceLine", "NewDominantServiceLine")])
  pairs <- pairs[order(pairs[[1]], pairs[[2]], method = "radix"), ]
  counts <- table(factor(key(spells$OldDominantServiceLine, spells$NewDominantServiceLine),
                         levels = key(pairs[[1]], pairs[[2]])))
  transitions <- data.frame(OldDominantServiceLine = pairs[[1]],
                            NewDominantServiceLine = pairs[[2]],
                            Spells = as.integer(counts), stringsAsFactors = FALSE)
  transitions$Changed <- transitions[[1]] != transitions[[2]]
  transitions <- transitions[order(!transitions$Changed, -transitions$Spells, method = "radix"), ]
  rownames(transitions) <- NULL

  # Episode e of a spell under the old folder against episode e under the new one.
  ea <- before$episodes
  eb <- after$episodes
  ea$index <- ave(ea$record, ea$record, FUN = seq_along)
  eb$index <- ave(eb$record, eb$record, FUN = seq_along)
  paired <- merge(ea[ea$record %in% a$record[rows], ], eb[c("record", "index", "lines")],
                  by = c("record", "index"), suffixes = c("", ".new"), sort = FALSE)
  paired <- paired[order(paired$record, paired$index), ]
  gained <- lost <- character()
  long <- list()
  keep <- logical(nrow(paired))
  for (i in which(paired$lines != paired$lines.new)) {
    before_lines <- .lines_of(paired$lines[[i]])
    after_lines <- .lines_of(paired$lines.new[[i]])
    plus <- .gained(before_lines, after_lines)
    minus <- .gained(after_lines, before_lines)
    if (length(plus) + length(minus) == 0) next
    keep[[i]] <- TRUE
    gained <- c(gained, paste(plus, collapse = ";"))
    lost <- c(lost, paste(minus, collapse = ";"))
    long[[length(long) + 1L]] <- list(at = rep(i, length(plus) + length(minus)),
                                      lines = c(plus, minus),
                                      change = rep(c("gained", "lost"),
                                                   c(length(plus), length(minus))))
  }
  spell_rows <- match(paired$record, a$record)
  episodes <- provenance(spell_rows[keep], paired$line[keep])
  episodes$EpisodeId <- paired$id[keep]
  episodes$Gained <- gained
  episodes$Lost <- lost
  at <- unlist(lapply(long, `[[`, "at"), use.names = FALSE)
  if (is.null(at)) at <- integer()
  service_lines <- provenance(spell_rows[at], paired$line[at])
  service_lines$EpisodeId <- paired$id[at]
  service_lines$ServiceLine <- as.character(unlist(lapply(long, `[[`, "lines")))
  service_lines$Change <- as.character(unlist(lapply(long, `[[`, "change")))
  changes <- service_lines$Change

  # The first spell of each changed transition, the commonest first, traced under both sets
  # and compared where their walks part.
  changed_pairs <- transitions[transitions$Changed, ]
  changed_pairs <- changed_pairs[seq_len(min(nrow(changed_pairs), 10L)), ]
  picked <- rows[match(key(changed_pairs[[1]], changed_pairs[[2]]),
                       key(spells$OldDominantServiceLine, spells$NewDominantServiceLine))]
  explained <- .explain_changes(picked, handles, folders, old, new, key_file, verify, frame,
                                map_text, mode, normalise_codes)
  explained <- lapply(names(explained), function(record) {
    r <- as.integer(record)
    spell_key <- as.list(unname(keys[r, ]))
    names(spell_key) <- key_columns
    list(Record = a$record[[r]], Line = as.integer(a$line[[r]]), SpellKey = spell_key,
         SpellId = a$spell_id[[r]],
         Command = sprintf("ktl_explain(plugin, df, spell = \"%s\")",
                           paste(keys[r, ], collapse = ":")),
         Comparison = explained[[record]])
  })
  causes <- unlist(lapply(explained, function(e) {
    unique(unlist(lapply(e$Comparison$Partings, `[[`, "Changes")))
  }), use.names = FALSE)

  info <- ktl_info(handles[[2]])
  column_map_name <- if (is.null(column_map)) "built-in" else if (is.character(column_map))
    column_map else "ktl_column_map()"
  summary <- list(
    Spells = nrow(a), NotGrouped = sum(!both),
    DominantServiceLineChanged = sum(spells$DominantServiceLineChanged),
    DominantNpocChanged = sum(spells$DominantNpocChanged), Episodes = nrow(paired),
    EpisodesWithServiceLinesChanged = nrow(episodes),
    ServiceLinesGained = sum(changes == "gained"), ServiceLinesLost = sum(changes == "lost"),
    Start = start, Finish = .utc_now(),
    Tool = list(Name = "ktl", Version = .ktl_tool_version()),
    Plugin = list(Name = info$name, Version = info$version, Path = info$path),
    Input = list(Path = NA_character_, Format = "csv", Encoding = "utf-8", Mode = mode,
                 ColumnMap = column_map_name, NormaliseCodes = normalise_codes),
    References = sets,
    Transitions = `names<-`(transitions, c("Old", "New", "Spells", "Changed")),
    Gained = .counted(service_lines$ServiceLine[changes == "gained"], "ServiceLine", "Episodes"),
    Lost = .counted(service_lines$ServiceLine[changes == "lost"], "ServiceLine", "Episodes"),
    Explained = explained,
    ReferenceChanges = .counted(if (is.null(causes)) character() else causes, "Change",
                                "ExplainedSpells"))
  summary[c("Spells", "NotGrouped", "DominantServiceLineChanged", "DominantNpocChanged",
            "Episodes", "EpisodesWithServiceLinesChanged", "ServiceLinesGained",
            "ServiceLinesLost")] <- lapply(summary[1:8], as.numeric)
  list(spells = .like(spells, df), transitions = .like(transitions, df),
       episodes = .like(episodes, df), service_lines = .like(service_lines, df),
       summary = summary)
}

# The comparisons of the picked spells (row numbers of the outcomes, which are the records),
# named by record; those whose traces cannot be compared left out. With two folders the plug-in
# is prepared with old again and then with new, so it ends prepared with new.
.explain_changes <- function(picked, handles, folders, old, new, key_file, verify, frame,
                             map_text, mode, normalise_codes) {
  if (length(picked) == 0L) return(list())
  traces <- function(handle) .traces(handle, frame, map_text, mode, normalise_codes, picked)
  new_traces <- traces(handles[[2]])
  if (is.null(new_traces)) return(list())
  if (folders) {
    ktl_prepare(handles[[1]], old, key_file = key_file, verify = verify)
    old_traces <- traces(handles[[1]])
    ktl_prepare(handles[[1]], new, key_file = key_file, verify = verify)
  } else {
    old_traces <- traces(handles[[1]])
  }
  if (is.null(old_traces)) return(list())
  comparisons <- mapply(.ktl_compare_traces, old_traces, new_traces, SIMPLIFY = FALSE,
                        USE.NAMES = FALSE)
  names(comparisons) <- as.character(picked)
  Filter(Negate(is.null), comparisons)
}

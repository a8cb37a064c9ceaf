test_that("the three tables have ktl's columns with their types", {
  result <- ktl_group_episodes(sample_plugin(), sample_episodes(), threads = 2)
  expect_named(result, c("episodes", "spells", "errors", "summary"))
  types <- function(table) vapply(table, typeof, "")
  expect_equal(types(result$episodes), c(
    Record = "integer", Line = "integer", Mode = "character", PROCODET = "character",
    PROVSPNO = "character", SpellId = "character", EpisodeId = "character",
    SpellSuccess = "logical", Success = "logical", Errors = "integer",
    DominantNpoc = "character", DominantServiceLine = "character", ServiceLine = "character"))
  expect_equal(types(result$spells), c(
    Record = "integer", Line = "integer", Mode = "character", PROCODET = "character",
    PROVSPNO = "character", SpellId = "character", Success = "logical",
    SpellOutput = "character", Episodes = "integer", FailedEpisodes = "integer",
    Errors = "integer", DominantNpoc = "character", DominantServiceLine = "character"))
  expect_equal(types(result$errors), c(
    Record = "integer", Line = "integer", Mode = "character", PROCODET = "character",
    PROVSPNO = "character", SpellId = "character", EpisodeId = "character",
    Field = "character", Message = "character", Value = "character", Index = "character",
    Column = "character", Section = "character"))
  expect_equal(result$episodes$EpisodeId[1:2], c("01", "02"))
  # The errors join the episodes on their common keys without any conversion.
  failed <- merge(result$episodes[!result$episodes$Success, ], result$errors,
                  by = c("Record", "EpisodeId"))
  expect_true(nrow(failed) > 0)
  expect_true(all(failed$Errors.x > 0))
})

test_that("the summary counts what the tables hold", {
  result <- ktl_group_episodes(sample_plugin(), sample_episodes(), threads = 2)
  s <- result$summary
  expect_equal(s$Spells, nrow(result$spells))
  expect_equal(s$Episodes, nrow(result$episodes))
  expect_equal(s$FailedEpisodes, sum(!result$episodes$Success))
  expect_equal(s$ErrorCount, nrow(result$errors))
  expect_equal(sum(s$Errors$Count), nrow(result$errors))
  lines <- table(result$spells$DominantServiceLine[result$spells$DominantServiceLine != ""])
  expect_equal(s$DominantServiceLines$Count[1], max(as.vector(lines)))
  expect_equal(s$Threads, 2L)
  expect_equal(s$Mode, "APC")
  expect_match(s$Reference$Fingerprint, "^sha1:[0-9a-f]{40}$")
})

test_that("one thread and many give the same tables", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  one <- ktl_group_episodes(plugin, df, threads = 1)
  many <- ktl_group_episodes(plugin, df, threads = 4)
  reading <- ktl_group_episodes(plugin, df, threads = 8)  # each worker reads its own rows
  for (name in c("episodes", "spells", "errors")) {
    expect_identical(one[[name]], many[[name]])
    expect_identical(one[[name]], reading[[name]])
  }
  expect_equal(ktl_group_episodes(plugin, df)$summary$Threads, ktl1920:::.ktl_usable_cpus())
})

test_that("a mode that hides the spell's result gives NA flags for it", {
  # The sample is an admitted-care extract: it has no column for some items of NAC.
  result <- ktl_group_episodes(sample_plugin(), sample_episodes(), threads = 2, mode = "NAC",
                               allow_missing_columns = TRUE)
  expect_true(all(is.na(result$spells$Success)))
  expect_true(all(result$spells$SpellOutput == "hidden"))
  expect_true(all(is.na(result$episodes$SpellSuccess)))
  expect_false(anyNA(result$episodes$Success))
})

test_that("cells that are not texts are read as an extract would write them", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  expected <- ktl_group_episodes(plugin, df, threads = 2)
  typed <- df
  typed$PROVSPNO <- as.numeric(typed$PROVSPNO)  # 100003, not 1e+05 or 100003.0
  typed$SEX <- factor(typed$SEX)
  typed$DIAG_02[typed$DIAG_02 == ""] <- NA  # a missing value is an empty field
  got <- ktl_group_episodes(plugin, typed, threads = 2)
  for (name in c("episodes", "spells", "errors")) expect_identical(got[[name]], expected[[name]])
  # A text marked as Latin-1 is the same text as its UTF-8 form.
  utf8 <- df
  utf8$DIAG_03[1] <- "K\u00e9"
  latin1 <- df
  latin1$DIAG_03[1] <- iconv("K\u00e9", "UTF-8", "latin1")
  expect_equal(Encoding(latin1$DIAG_03[1]), "latin1")
  from_utf8 <- ktl_group_episodes(plugin, utf8, threads = 2)$errors
  expect_identical(ktl_group_episodes(plugin, latin1, threads = 2)$errors, from_utf8)
  expect_true("K\u00e9" %in% from_utf8$Value)
})

test_that("data.table and tibble frames give tables of their own class", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  expected <- ktl_group_episodes(plugin, df, threads = 2)
  for (kind in c("data.table", "tibble")) {
    if (!requireNamespace(kind, quietly = TRUE)) next
    frame <- if (kind == "data.table") data.table::as.data.table(df) else tibble::as_tibble(df)
    got <- ktl_group_episodes(plugin, frame, threads = 2)
    expect_s3_class(got$episodes, if (kind == "data.table") "data.table" else "tbl_df")
    expect_equal(as.data.frame(got$errors), expected$errors, ignore_attr = TRUE)
  }
  expect_true(TRUE)
})

test_that("a column map given as text or file is used", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  names(df)[names(df) == "STARTAGE"] <- "AGE_YEARS"
  map <- sub("Age = STARTAGE", "Age = AGE_YEARS", ktl_column_map(), fixed = TRUE)
  from_text <- ktl_group_episodes(plugin, df, column_map = ktl_column_map(text = map),
                                  threads = 2)
  file <- tempfile(fileext = ".map")
  writeLines(map, file)
  from_file <- ktl_group_episodes(plugin, df, column_map = file, threads = 2)
  expected <- ktl_group_episodes(plugin, sample_episodes(), threads = 2)
  expect_identical(from_text$episodes, expected$episodes)
  expect_identical(from_file$spells, expected$spells)
  # An error names the column of the frame it was read from.
  renamed <- expected$errors
  renamed$Column[renamed$Column == "STARTAGE"] <- "AGE_YEARS"
  expect_identical(from_file$errors, renamed)
})

test_that("mistakes are reported by the R arguments' names", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  no_key <- df[, names(df) != "PROVSPNO"]
  no_diagnoses <- df[, !startsWith(names(df), "DIAG_")]
  cases <- list(
    list(quote(ktl_group_episodes(plugin, df, threads = 0)), "^threads must be"),
    list(quote(ktl_group_episodes(plugin, df, threads = 2.5)), "^threads must be"),
    list(quote(ktl_group_episodes(plugin, df, threads = 2000)), "^threads must be"),
    list(quote(ktl_group_episodes(plugin, df, normalise_codes = NA)), "^normalise_codes must"),
    list(quote(ktl_group_episodes(plugin, df, mode = "XYZ")), "^mode must be"),
    list(quote(ktl_group_episodes(plugin, as.list(df))), "^df must be a data frame"),
    list(quote(ktl_group_episodes(plugin, df, column_map = "none.map")), "^column_map: .*none.map"),
    list(quote(ktl_group_episodes(plugin, df, column_map = 3)), "^column_map must be"),
    list(quote(ktl_group_episodes(plugin, no_key)), "^df: .*PROVSPNO.*column_map"),
    list(quote(ktl_group_episodes(plugin, no_diagnoses)), "allow_missing_columns = TRUE"),
    list(quote(ktl_column_map(text = "Age = ")), "^column_map: line 1"),
    list(quote(ktl_group_episodes(plugin, df, column_map = ktl_column_map(
      text = c("@spell-key = PROVSPNO", "Agee = STARTAGE")))), "^column_map: .*ktl_schema"),
    list(quote(ktl_group_episodes(plugin, transform(df, SEX = I(as.list(SEX))))), "^df: the column SEX"))
  for (case in cases) {
    message <- tryCatch({ eval(case[[1]]); "no error" }, error = conditionMessage)
    expect_match(message, case[[2]], info = deparse(case[[1]]))
    expect_false(grepl("--", message, fixed = TRUE), info = message)
  }
  got <- ktl_group_episodes(plugin, no_diagnoses, threads = 1, allow_missing_columns = TRUE)
  expect_true("DIAG_01" %in% got$summary$MissingColumns)
})

# Runs first: the plug-in is not yet prepared in this process.
test_that("a handle that was never prepared is refused", {
  skip_without_plugin()
  plugin <- ktl_plugin()
  expect_error(ktl_group_episodes(plugin, sample_episodes(), threads = 1),
               "plugin is not prepared: call ktl_prepare\\(plugin, folder\\) first")
})

test_that("every handle on the library shares its one preparation", {
  first <- sample_plugin()
  second <- ktl_plugin()
  expect_equal(second$folder, first$folder)
  expect_equal(nrow(ktl_group_episodes(second, sample_episodes(), threads = 1)$episodes), 3331)
})

test_that("a preparation superseded by another handle's is refused until prepared again", {
  first <- sample_plugin()
  second <- ktl_plugin()
  copy <- copy_of_sample_folder()
  ktl_prepare(second, copy, key_file = ktl_sample()$key_file)
  df <- sample_episodes()
  expect_error(ktl_group_episodes(first, df, threads = 1), "superseded")
  expect_error(ktl_group_requests(first, "{}", threads = 1), "superseded")
  expect_output(print(first), "superseded")
  expect_equal(nrow(ktl_group_episodes(second, df, threads = 1)$spells), 2048)
  ktl_prepare(first, ktl_sample()$folder, key_file = ktl_sample()$key_file)
  expect_equal(nrow(ktl_group_episodes(first, df, threads = 1)$spells), 2048)
  expect_error(ktl_group_episodes(second, df, threads = 1), "superseded")
})

test_that("a failed preparation signals its own condition with the plug-in's report", {
  plugin <- sample_plugin()
  copy <- copy_of_sample_folder()
  wrong_key <- tempfile()
  writeChar("0123456789abcdef", wrong_key, eos = NULL)
  condition <- tryCatch(ktl_prepare(plugin, copy, key_file = wrong_key, verify = FALSE),
                        ktl_preparation_error = function(e) e)
  expect_s3_class(condition, "ktl_preparation_error")
  expect_s3_class(condition, "error")
  expect_equal(condition$folder, paste0(copy, "/"))
  expect_type(condition$report, "list")
  expect_true(length(condition$report) > 0)
  expect_false(grepl("0123456789abcdef", condition$report_text, fixed = TRUE))
  expect_error(ktl_group_episodes(plugin, sample_episodes(), threads = 1), "failed")
})

test_that("a folder that differs from its manifest is refused before preparation", {
  plugin <- sample_plugin()
  copy <- copy_of_sample_folder()
  victim <- file.path(copy, "Lists.csv.enc")
  bytes <- readBin(victim, "raw", file.size(victim))
  bytes[100] <- as.raw(bitwXor(as.integer(bytes[100]), 1L))
  writeBin(bytes, victim)
  condition <- tryCatch(ktl_prepare(plugin, copy, key_file = ktl_sample()$key_file),
                        ktl_preparation_error = function(e) e)
  expect_s3_class(condition, "ktl_preparation_error")
  expect_match(condition$problem, "Lists.csv.enc")
  expect_match(conditionMessage(condition), "verify = FALSE")
  expect_false(grepl("--no-verify", conditionMessage(condition), fixed = TRUE))
})

test_that("preparation's arguments are checked by their names", {
  plugin <- sample_plugin()
  cases <- list(
    list(quote(ktl_prepare(plugin, file.path(tempdir(), "none"))), "^folder: "),
    list(quote(ktl_prepare(plugin, tempdir(), key_file = file.path(tempdir(), "none"))),
         "^key_file: "),
    list(quote(ktl_prepare(plugin, tempdir(), key_file = tempdir())), "^key_file: .* is a folder"),
    list(quote(ktl_prepare(plugin, tempdir(), verify = NA)), "^verify must be"),
    list(quote(ktl_prepare("plugin", tempdir())), "^plugin must be"),
    list(quote(ktl_plugin(file.path(tempdir(), "libnone.so"))), "cannot load the plug-in"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

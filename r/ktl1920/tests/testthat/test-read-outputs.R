# Writes CSV text to PREFIX.KIND.csv for each of the three kinds.
write_outputs <- function(prefix, texts) {
  for (i in seq_along(texts)) {
    kind <- c("episodes", "spells", "errors")[[i]]
    writeBin(charToRaw(enc2utf8(texts[[i]])), paste0(prefix, ".", kind, ".csv"))
  }
}

test_that("a run's files read back as the tables grouping gave", {
  plugin <- sample_plugin()
  df <- sample_episodes()
  map <- ktl1920:::.ktl_default_column_map()
  frame <- ktl1920:::.frame_columns(df, map)
  result <- ktl1920:::.ktl_group_frame(plugin$native, plugin$generation, plugin$folder, map,
                                       frame$columns, frame$header, 2L, "APC", FALSE, FALSE,
                                       TRUE)
  prefix <- tempfile("run")
  write_outputs(prefix, result$text)
  read <- ktl_read_outputs(prefix)
  for (name in c("episodes", "spells", "errors")) expect_identical(read[[name]], result[[name]])
})

test_that("quoted fields, line ends and blanks are read as written", {
  prefix <- tempfile("run")
  header <- "Record,Line,Mode,SpellId,EpisodeId,SpellSuccess,Success,Errors,Value\r\n"
  write_outputs(prefix, c(
    paste0(header, "1,2,APC,007,01,true,false,2,\"a,b \"\"c\"\"\nd\"\r\n",
           "2,3,NAC,008,02,,true,0,\r\n"),
    "Record,Line,Success\n", "Record,Line,Value\n1,2,\"\xc3\xa9\"\n"))
  read <- ktl_read_outputs(prefix)
  expect_identical(read$episodes$SpellId, c("007", "008"))
  expect_identical(read$episodes$Value, c("a,b \"c\"\nd", ""))
  expect_identical(read$episodes$SpellSuccess, c(TRUE, NA))
  expect_identical(read$episodes$Errors, c(2L, 0L))
  expect_identical(nrow(read$spells), 0L)
  expect_type(read$spells$Success, "logical")
  expect_identical(read$errors$Value, "\u00e9")
})

test_that("a file that is not one of ktl's is refused with its name", {
  prefix <- tempfile("run")
  write_outputs(prefix, c("Record,Line\n1,2,3\n", "Record\n", "Record\n"))
  expect_error(ktl_read_outputs(prefix), "episodes.csv: line 2 has 3 fields")
  expect_error(ktl_read_outputs(tempfile()), "^prefix: .*does not exist")
})

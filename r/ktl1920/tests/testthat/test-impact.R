test_that("a folder against itself changes nothing", {
  skip_without_plugin()
  sample <- ktl_sample()
  impact <- ktl_impact(sample$folder, copy_of_sample_folder(), sample_episodes(),
                       key_file = sample$key_file)
  expect_equal(impact$summary$Spells, 2048)
  expect_equal(impact$summary$DominantServiceLineChanged, 0)
  expect_equal(impact$summary$ServiceLinesGained + impact$summary$ServiceLinesLost, 0)
  expect_equal(nrow(impact$episodes), 0)
  expect_equal(nrow(impact$service_lines), 0)
  expect_false(any(impact$transitions$Changed))
  expect_equal(sum(impact$transitions$Spells), nrow(impact$spells))
  expect_length(impact$summary$Explained, 0)
  # Every table starts with the key and provenance columns of ktl group's files.
  provenance <- c("Record", "Line", "Mode", "PROCODET", "PROVSPNO", "SpellId")
  expect_equal(names(impact$spells)[1:6], provenance)
  expect_equal(names(impact$service_lines),
               c(provenance, "EpisodeId", "ServiceLine", "Change"))
  expect_type(impact$spells$Record, "integer")
  expect_type(impact$spells$DominantNpocChanged, "logical")
  # The copy holds the same bytes: one fingerprint, both verified against the manifest.
  sets <- impact$summary$References
  expect_equal(vapply(sets, `[[`, "", "Role"), c("Old", "New"))
  expect_equal(sets[[1]]$Fingerprint, sets[[2]]$Fingerprint)
  expect_match(sets[[1]]$Fingerprint, "^sha1:[0-9a-f]{40}$")
  expect_equal(vapply(sets, `[[`, "", "Manifest"), c("verified", "verified"))
})

test_that("two plug-ins are two library files; two handles on one library are refused", {
  plugin <- sample_plugin()
  copy <- tempfile(fileext = ".so")
  file.copy(plugin$path, copy)
  other <- ktl_plugin(copy)
  ktl_prepare(other, copy_of_sample_folder(), key_file = ktl_sample()$key_file)
  impact <- ktl_impact(plugin, other, sample_episodes())
  expect_equal(impact$summary$DominantNpocChanged, 0)
  expect_equal(impact$summary$Plugin$Path, other$path)
  second <- ktl_plugin()
  ktl_prepare(second, ktl_sample()$folder, key_file = ktl_sample()$key_file)
  expect_error(ktl_impact(plugin, second, sample_episodes()), "superseded")
  expect_error(ktl_impact(1, 2, sample_episodes()), "^old and new must be")
})

test_that("a spell is explained as ktl explain shows it", {
  plugin <- sample_plugin()
  trace <- ktl_explain(plugin, sample_episodes(), "RY6:100003")
  expect_s3_class(trace, "ktl_trace")
  expect_named(trace, c("Response", "Trace"))
  expect_equal(trace$Response$Id, "100003")
  expect_output(print(trace), "^spell 100003 \\(APC\\)")
  expect_output(print(trace), "response: \\{\"Success\":true")
  brief <- capture.output(print(ktl_explain(plugin, sample_episodes(), "RY6:100003",
                                            brief = TRUE)))
  expect_lt(length(brief), length(capture.output(print(trace))))
})

test_that("a spell that is not in the frame is named", {
  plugin <- sample_plugin()
  expect_error(ktl_explain(plugin, sample_episodes(), "RY6:nope"), "^spell: .*RY6:nope")
  expect_error(ktl_explain(plugin, sample_episodes(), 3), "^spell must be")
})

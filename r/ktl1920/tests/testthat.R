library(testthat)
library(ktl1920)

test_check("ktl1920")

# The plug-in comes from KTL1920_LIBRARY (or the system loader); the sample is the package's.
skip_without_plugin <- function() {
  if (!ktl_available()) skip("the plug-in library is not found: set KTL1920_LIBRARY")
}

# A new handle prepared with the bundled sample set (again for each test: the plug-in is one
# object per process, and some tests prepare it with other folders).
sample_plugin <- function() {
  skip_without_plugin()
  sample <- ktl_sample()
  plugin <- ktl_plugin()
  ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
  plugin
}

sample_episodes <- function() {
  read.csv(ktl_sample()$episodes, colClasses = "character", na.strings = character())
}

# A copy of the sample reference folder, for a second preparation with another folder.
copy_of_sample_folder <- function() {
  copy <- tempfile("reference")
  dir.create(copy)
  file.copy(list.files(ktl_sample()$folder, full.names = TRUE), copy)
  copy
}

\name{ktl_impact}
\alias{ktl_impact}
\title{What new reference data changes}
\description{
Groups every spell of a data frame under two preparations, one spell after the
other, and compares them as \command{ktl impact} does: per spell the dominant
service line and NPoC under both, the transitions of the dominant service line,
and the episodes whose service lines changed.
}
\usage{
ktl_impact(old, new, df, plugin = NULL, key_file = NULL, verify = TRUE,
           column_map = NULL, mode = "APC", normalise_codes = FALSE,
           allow_missing_columns = FALSE)
}
\arguments{
\item{old, new}{two reference folders, prepared in turn on \code{plugin} (which
  stays prepared with \code{new}); or two prepared plug-ins. The plug-in is one
  object per process, so two plug-ins must be two library files: two handles on
  one library share one preparation, and the older is refused.}
\item{df}{the data frame of episodes, as for \code{\link{ktl_group_episodes}}.}
\item{plugin}{for two folders: the handle to prepare, by default \code{ktl_plugin()}.}
\item{key_file, verify}{for two folders: as for \code{\link{ktl_prepare}}.}
\item{column_map, mode, normalise_codes, allow_missing_columns}{as for
  \code{\link{ktl_group_episodes}}.}
}
\value{
A list of data frames equal to \command{ktl impact}'s files: \code{spells}
(\code{record}, \code{spell_id}, the old and new dominant service line and NPoC,
\code{dominant_changed}, \code{npoc_changed}), \code{transitions} (old and new
dominant service line, \code{spells}, \code{changed}; most frequent first) and
\code{episodes} (the episodes whose service lines changed, with the lines
\code{gained} and \code{lost}, joined by \code{";"}); and \code{summary}, its
counts.
}
\examples{
if (ktl_available()) {
  sample <- ktl_sample()
  extract <- read.csv(sample$episodes, colClasses = "character", na.strings = character())
  impact <- ktl_impact(sample$folder, sample$folder, extract, key_file = sample$key_file)
  impact$summary$DominantServiceLineChanged
}
}

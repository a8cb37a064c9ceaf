\name{ktl_impact}
\alias{ktl_impact}
\title{What new reference data changes}
\description{
Groups every spell of a data frame under two preparations, one spell after the
other, and compares them as \command{ktl impact} does: per spell the dominant
service line and NPoC under both, the transitions of the dominant service line,
the episodes whose service lines changed, and a summary that also explains the
spells of the commonest changes (where their two trigger walks part, and what
changed there in the reference data).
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
A list of data frames equal, cell for cell, to \command{ktl impact}'s files. Every
row starts with the key and provenance columns of \command{ktl group}'s files
(\code{Record}, \code{Line}, \code{Mode}, the column map's spell-key columns,
\code{SpellId}; and \code{EpisodeId} for an episode), so they join with
\code{\link{ktl_group_episodes}}'s tables.
\item{spells}{per spell grouped under both: \code{OldDominantServiceLine},
  \code{NewDominantServiceLine}, \code{DominantServiceLineChanged},
  \code{OldDominantNpoc}, \code{NewDominantNpoc}, \code{DominantNpocChanged}.}
\item{transitions}{\code{OldDominantServiceLine}, \code{NewDominantServiceLine},
  \code{Spells}, \code{Changed}: the changed pairs first, each part most
  frequent first.}
\item{episodes}{the episodes whose service lines changed, with the lines
  \code{Gained} and \code{Lost}, each joined by \code{";"}.}
\item{service_lines}{the same, one row per episode and service line gained or
  lost: \code{EpisodeId}, \code{ServiceLine}, \code{Change} (\code{"gained"} or
  \code{"lost"}).}
\item{summary}{the values of \command{ktl impact}'s summary file: the counts
  (\code{Spells}, \code{NotGrouped}, \code{DominantServiceLineChanged},
  \code{DominantNpocChanged}, \code{Episodes},
  \code{EpisodesWithServiceLinesChanged}, \code{ServiceLinesGained},
  \code{ServiceLinesLost}); \code{Start} and \code{Finish} (UTC); \code{Tool}
  (the version of ktl whose batch library the package holds) and \code{Plugin}
  (for two plug-ins, \code{new}'s); \code{Input} (its \code{Path} is \code{NA}:
  the input is \code{df}); \code{References}, both sets (\code{Role},
  \code{Folder}, \code{Fingerprint}, \code{Manifest} and the manifest's
  \code{Name}, \code{Version} and \code{MadeAt}, \code{NULL} without one);
  \code{Transitions}, \code{Gained} and \code{Lost} (episodes per service line)
  as data frames; \code{Explained}, for the first spell of each of the ten
  commonest changed transitions, its key, \code{Command} (the
  \code{\link{ktl_explain}} call that traces it under either preparation) and \code{Comparison}
  (\code{Old}, \code{New}, \code{Partings}), when the plug-in can trace; and
  \code{ReferenceChanges}, a data frame of the changes behind them with the
  number of explained spells each.}
With two folders, the plug-in is prepared with \code{old} and \code{new} again
to trace the explained spells, and ends prepared with \code{new}.
}
\examples{
if (ktl_available()) {
  sample <- ktl_sample()
  extract <- read.csv(sample$episodes, colClasses = "character", na.strings = character())
  impact <- ktl_impact(sample$folder, sample$folder, extract, key_file = sample$key_file)
  impact$summary$DominantServiceLineChanged
  head(impact$transitions)
}
}

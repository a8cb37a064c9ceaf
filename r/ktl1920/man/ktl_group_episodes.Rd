\name{ktl_group_episodes}
\alias{ktl_group_episodes}
\title{Group a data frame of episodes}
\description{
Groups a data frame in the extract layout \command{ktl group} reads (one row per
episode; consecutive rows with the same spell key form one spell) in this
process, on several threads, and returns the three tables of
\command{ktl group}'s CSV output with their columns, values and row order.
}
\usage{
ktl_group_episodes(plugin, df, column_map = NULL, threads = NULL,
                   normalise_codes = FALSE, mode = "APC",
                   allow_missing_columns = FALSE)
}
\arguments{
\item{plugin}{a prepared handle (\code{\link{ktl_prepare}}).}
\item{df}{a \code{data.frame}, \code{data.table} or tibble. Cells are read as
  the extract's texts: \code{NA} is an empty field, whole numbers lose any
  decimal point, factors give their labels. Read a CSV file with
  \code{colClasses = "character"} to keep codes and ids (\code{"01"}) as written.}
\item{column_map}{\code{NULL} for the built-in map, \code{\link{ktl_column_map}(...)},
  or the path of a column map file.}
\item{threads}{the number of threads; \code{NULL} for every CPU this process may
  use (its affinity mask and any CPU quota).}
\item{normalise_codes}{bring diagnosis and procedure codes to the reference form
  first, as \command{ktl group --normalise-codes}.}
\item{mode}{\code{"APC"} or \code{"NAC"}.}
\item{allow_missing_columns}{group even when a list item of the mode finds none
  of its columns in \code{df}.}
}
\value{
A list: \code{episodes}, \code{spells} and \code{errors}, data frames (of the
class of \code{df} when that is a \code{data.table} or tibble) equal to
\command{ktl group}'s three CSV files, with \code{Record}, \code{Line},
\code{Errors}, \code{Episodes} and \code{FailedEpisodes} integer,
\code{Success} and \code{SpellSuccess} logical (\code{NA} where the mode hides
a spell's result) and every other column character; and \code{summary}, the
run's counts (spells, episodes, errors by field and message, dominant service
lines, normalised codes) as a list.
}
\examples{
if (ktl_available()) {
  plugin <- ktl_plugin()
  sample <- ktl_sample()
  ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
  extract <- read.csv(sample$episodes, colClasses = "character", na.strings = character())
  result <- ktl_group_episodes(plugin, extract, threads = 2)
  head(result$spells)
  result$summary$Errors
}
}

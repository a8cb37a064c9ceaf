\name{ktl_read_outputs}
\alias{ktl_read_outputs}
\title{Read the files of a ktl group run}
\description{
Reads \file{PREFIX.episodes.csv}, \file{PREFIX.spells.csv} and
\file{PREFIX.errors.csv}, written by \command{ktl group -o PREFIX}, with the
types \code{\link{ktl_group_episodes}} gives: every id and code as written
(\code{"01"} stays \code{"01"}), counts integer, flags logical with \code{NA}
where the mode hides a spell's result.
}
\usage{
ktl_read_outputs(prefix, summary = NULL)
}
\arguments{
\item{prefix}{the run's output prefix.}
\item{summary}{the run's summary file (\command{ktl group --summary}), to read
  as well, or \code{NULL}.}
}
\value{A list: \code{episodes}, \code{spells}, \code{errors} and \code{summary}
  (the parsed summary, or \code{NULL}).}
\examples{
prefix <- tempfile()
writeLines(c("Record,Line,Mode,SpellId,EpisodeId,SpellSuccess,Success,Errors",
             "1,2,APC,007,01,true,false,1"), paste0(prefix, ".episodes.csv"))
writeLines("Record,Line,Mode,SpellId,Success", paste0(prefix, ".spells.csv"))
writeLines("Record,Line,Mode,SpellId,EpisodeId,Field", paste0(prefix, ".errors.csv"))
str(ktl_read_outputs(prefix)$episodes)
}

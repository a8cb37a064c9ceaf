\name{ktl_explain}
\alias{ktl_explain}
\alias{print.ktl_trace}
\title{Explain how one spell was grouped}
\description{
Groups one spell of a data frame through the plug-in's trace and shows why it
was grouped as it was, as \command{ktl explain} prints it: per episode its
validation, dominant procedure, the trigger keys weighed with their gates and
rules, the service lines and the dominant one; then the spell's; then the
response.
}
\usage{
ktl_explain(plugin, df, spell, column_map = NULL, mode = "APC",
            normalise_codes = FALSE, brief = FALSE)
\method{print}{ktl_trace}(x, ...)
}
\arguments{
\item{plugin}{a prepared handle (\code{\link{ktl_prepare}}).}
\item{df}{the data frame of episodes, as for \code{\link{ktl_group_episodes}}.}
\item{spell}{the spell's key: the column map's \code{@spell-key} columns' values
  joined by \code{":"}, e.g. \code{"RY6:100003"}.}
\item{column_map, mode, normalise_codes}{as for \code{\link{ktl_group_episodes}}.}
\item{brief}{show only the trigger keys that gave a service line.}
\item{x}{a trace.}
\item{...}{ignored.}
}
\value{The plug-in's answer, parsed: \code{Response} and \code{Trace}, of class
  \code{ktl_trace}, which prints as \command{ktl explain} does.}
\examples{
if (ktl_available()) {
  plugin <- ktl_plugin()
  sample <- ktl_sample()
  ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
  extract <- read.csv(sample$episodes, colClasses = "character", na.strings = character())
  ktl_explain(plugin, extract, "RY6:100003", brief = TRUE)
}
}

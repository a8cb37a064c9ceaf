\name{ktl_group_requests}
\alias{ktl_group_requests}
\title{Group JSON requests}
\description{
Groups grouping requests written as JSON (one spell each, as the lines of a
JSON-lines file \command{ktl group} reads) on several threads and returns the
responses in input order. A request the plug-in cannot read is answered in
place with \code{"Success"} false and an error that says why.
}
\usage{
ktl_group_requests(plugin, requests, threads = NULL, mode = NULL,
                   normalise_codes = FALSE, parse = TRUE)
}
\arguments{
\item{plugin}{a prepared handle (\code{\link{ktl_prepare}}).}
\item{requests}{a character vector of JSON requests.}
\item{threads}{the number of threads; \code{NULL} for every usable CPU.}
\item{mode}{\code{"APC"} or \code{"NAC"} for requests without a \code{"Group"}.}
\item{normalise_codes}{normalise diagnosis and procedure codes first.}
\item{parse}{\code{FALSE} returns the responses as JSON texts, exactly
  \command{ktl group}'s lines.}
}
\value{A list of parsed responses (named lists), or a character vector.}
\examples{
if (ktl_available()) {
  plugin <- ktl_plugin()
  sample <- ktl_sample()
  ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
  answers <- ktl_group_requests(plugin, readLines(sample$requests, n = 5), threads = 1)
  vapply(answers, function(a) a$Success, TRUE)
}
}

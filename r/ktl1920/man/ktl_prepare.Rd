\name{ktl_prepare}
\alias{ktl_prepare}
\alias{ktl_sample}
\title{Prepare the plug-in with a reference folder}
\description{
Loads the six encrypted reference files of \code{folder}. A folder with a
manifest (\file{MANIFEST.json}) must match it, before and after preparation, as
for \command{ktl group}. The key is read by the plug-in itself from
\code{key_file}, else from the \env{KTL_REFERENCE_KEY} or
\env{KTL_REFERENCE_KEY_FILE} variable; it never passes through R.

Preparing replaces the library's one preparation for every handle: a handle
prepared before with another folder is refused until it is prepared again.
}
\usage{
ktl_prepare(plugin, folder, key_file = NULL, verify = TRUE)
ktl_sample()
}
\arguments{
\item{plugin}{a handle from \code{\link{ktl_plugin}}.}
\item{folder}{the reference folder.}
\item{key_file}{the file that holds the reference key, or \code{NULL}.}
\item{verify}{\code{FALSE} prepares without checking the folder against its manifest.}
}
\value{
\code{ktl_prepare} the handle, invisibly. A failed preparation signals a
condition of class \code{ktl_preparation_error} (an error) whose \code{report}
is the plug-in's preparation report, parsed (\code{report_text} its JSON),
\code{problem} the difference from the manifest when that stopped it, and
\code{folder} the folder.

\code{ktl_sample} the places of the sample installed with the package:
\code{folder} (an encrypted reference set), \code{key_file} (its key, public and
only for the sample), \code{episodes} (an episode extract) and \code{requests}
(JSON requests, one a line).
}
\examples{
if (ktl_available()) {
  plugin <- ktl_plugin()
  sample <- ktl_sample()
  ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
  failed <- tryCatch(ktl_prepare(plugin, tempdir(), verify = FALSE),
                     ktl_preparation_error = function(e) e)
  names(failed$report)
}
}

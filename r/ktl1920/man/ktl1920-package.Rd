\name{ktl1920-package}
\alias{ktl1920-package}
\alias{ktl1920}
\docType{package}
\title{Group hospital activity with the KTL 2019/20 grouping plug-in}
\description{
Groups a data frame of episodes in this R process through the plug-in's C
interface and the batch host's own pipeline: \code{\link{ktl_group_episodes}}
gives the episode, spell and error tables that \command{ktl group} writes as CSV
files, with ids and codes as character, counts as integer and flags as logical.
\code{\link{ktl_read_outputs}} reads the files of any \command{ktl group} run
with the same types.

The plug-in library (\file{libktl1920.so}) is found by the system loader, or
named by \code{ktl_plugin(path)}, \code{options(ktl1920.library = )} or the
\env{KTL1920_LIBRARY} environment variable. The plug-in is one object per
process: it holds one preparation, which every handle shares, and a handle whose
preparation another \code{\link{ktl_prepare}} has replaced is refused.
}
\seealso{\code{vignette("ktl1920")}}

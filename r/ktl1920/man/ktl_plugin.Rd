\name{ktl_plugin}
\alias{ktl_plugin}
\alias{ktl_available}
\alias{ktl_info}
\alias{ktl_schema}
\alias{print.ktl_plugin}
\title{Load the grouping plug-in}
\description{
Loads the plug-in library through its C exports. The plug-in is one object per
process: every handle on the same library shares its one preparation, so a new
handle on a library that is already prepared can group at once.
}
\usage{
ktl_plugin(path = NULL, buffer_size = 65536)
ktl_available(path = NULL)
ktl_info(plugin)
ktl_schema(plugin)
\method{print}{ktl_plugin}(x, ...)
}
\arguments{
\item{path}{the library's file. Without it, \code{getOption("ktl1920.library")},
  then the \env{KTL1920_LIBRARY} variable, then the system loader's search for
  \file{libktl1920.so.1} and \file{libktl1920.so}; the first of these that is
  set is used, so a wrong setting fails rather than loading another plug-in.}
\item{buffer_size}{the first size in bytes of each thread's response buffer; a
  response that does not fit is asked for again in full.}
\item{plugin, x}{a handle from \code{ktl_plugin()}.}
\item{...}{ignored.}
}
\value{
\code{ktl_plugin} a handle of class \code{ktl_plugin}; \code{ktl_available}
whether one can be loaded; \code{ktl_info} the plug-in's name, version,
protocol, description and interface version; \code{ktl_schema} its schema
document, parsed (its modes appear once it is prepared).
}
\examples{
if (ktl_available()) {
  plugin <- ktl_plugin()
  ktl_info(plugin)$name
}
}

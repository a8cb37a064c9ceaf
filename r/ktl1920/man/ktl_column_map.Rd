\name{ktl_column_map}
\alias{ktl_column_map}
\alias{print.ktl_column_map}
\title{Which columns of an extract feed which items}
\description{
A column map in the batch host's format (one \code{ITEM = COLUMN} setting a
line, \code{ITEM[] = A01..A20} for a list, \code{@spell-key}, \code{@spell-id},
\code{@episode-key}, \code{@no-value}), read from a file or a text, or the
built-in map for the usual extract column names.
}
\usage{
ktl_column_map(file = NULL, text = NULL)
\method{print}{ktl_column_map}(x, ...)
}
\arguments{
\item{file}{a column map file.}
\item{text}{the map's text (lines, or one text).}
\item{x}{a column map.}
\item{...}{ignored.}
}
\value{The map, of class \code{ktl_column_map}; an error names the line at fault.}
\examples{
map <- ktl_column_map()
print(map)
renamed <- ktl_column_map(text = sub("Age = STARTAGE", "Age = AGE", map, fixed = TRUE))
}

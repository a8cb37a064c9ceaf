// Reads a grouping request's JSON text into the spell it describes and the names of the
// extra items it asks for.
#ifndef HOST_REQUEST_READER_H_
#define HOST_REQUEST_READER_H_

#include <string>
#include <vector>

#include "host/records.h"

namespace ktl {

// Every text in it ends at the first NUL of the request's text.
struct Request {
  std::string group;                           // the mode's short name
  Spell spell;                                 // items and episodes as sent
  std::vector<std::string> extraSpellItems;    // string elements of "ExtraSpellItems"
  std::vector<std::string> extraEpisodeItems;  // string elements of "ExtraEpisodeItems"
};

// Parses text (NUL-terminated; null allowed) and fills *request, which must be new. False
// when text is null or not one JSON document, or when the document does not have the
// request's shape: a root object whose first "Group" is a string and whose first "Spell" is
// an object, every member of "Spell" whose name begins with "Episodes" an array of objects.
// After false, *request holds whatever was read before the problem was found.
// Input nested deeper than a request needs is parsed without recursion, so it cannot exhaust
// the stack.
bool readRequest(const char* text, Request& request);

// Makes request as new again, keeping the room its vectors and texts had made, so that the
// next reading into it need not allocate that room afresh.
void clearRequest(Request& request);

}  // namespace ktl

#endif  // HOST_REQUEST_READER_H_

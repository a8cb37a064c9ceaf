/* The grouping plug-in and the batch library as the PostgreSQL extension drives them: plain C
 * functions over C++ code, so that the extension's C side never meets a C++ exception and the
 * C++ side never meets the server's error handling.
 *
 * Conventions:
 *  1. No function here throws, calls the server or allocates memory for the caller. Every C++
 *     exception is caught inside; a function that fails returns false and fills *problem.
 *  2. Texts handed out (results, problems, cells, column names) are owned by this unit and
 *     stay valid until the next call of any function here: copy them before calling again.
 *  3. Everything is state of the process. A server process runs one thread, which is the only
 *     one to call these functions; the plug-in's thread rule (one preparation at a time) holds.
 */
#ifndef POSTGRES_GROUPING_BRIDGE_H_
#define POSTGRES_GROUPING_BRIDGE_H_

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What went wrong, for an error with a message, its detail and a hint; each may be empty. */
typedef struct KtlProblem {
  const char* message;
  const char* detail;
  const char* hint;
} KtlProblem;

/* Opens the plug-in at plugin (once per process: another path later is a problem) and prepares
 * it with folder and the key in keyFile (empty: the key the server's environment gives) unless
 * the last successful preparation used the same two. The folder is checked against its manifest
 * before and after, as ktl group does. */
bool ktlPrepare(const char* plugin, const char* folder, const char* keyFile, KtlProblem* problem);

/* The plug-in's answer to request (NUL-terminated), through CS_Process or, with trace, through
 * CS_ProcessTrace; *text is not NUL-terminated. Needs a successful ktlPrepare. */
bool ktlGroup(const char* request, bool trace, const char** text, size_t* length,
              KtlProblem* problem);

/* The schema document of the prepared plug-in. */
bool ktlSchema(const char** text, size_t* length, KtlProblem* problem);

/* The request ktl group builds for one spell of an episode extract: episodes is a JSON array
 * of objects, one per episode row, whose members are the extract's columns (their names in any
 * case; scalar values, null for none), mapped by ktl's built-in column map. spellId is the
 * spell's "Id" and mode its "Group". */
bool ktlSpellRequest(const char* mode, const char* spellId, const char* episodes, const char** text,
                     size_t* length, KtlProblem* problem);

/* The rows of ktl's three CSV files. */
typedef enum KtlRowKind { KTL_EPISODE_ROWS = 0, KTL_SPELL_ROWS = 1, KTL_ERROR_ROWS = 2 } KtlRowKind;

/* Reads response, the answer to request, into the rows of kind that ktl group writes for it,
 * without the Record, Line and spell-key columns. Columns are named as the CSV header names
 * them, in snake case ("SpellId" is spell_id); an empty cell is null. Needs a prepared plug-in,
 * whose schema gives the columns. The table stays until the next call. */
bool ktlUnnest(KtlRowKind kind, const char* request, const char* response, KtlProblem* problem);
size_t ktlColumnCount(void);
const char* ktlColumnName(size_t column);
size_t ktlRowCount(void);
/* False for an empty cell (null in SQL). */
bool ktlCell(size_t row, size_t column, const char** text, size_t* length);

/* The prepared reference set, one row per file, as a table of ktlUnnest's kind: set_name,
 * set_version, manifest ("verified" or "absent"), made_at, fingerprint ("sha1:..."), file,
 * bytes, sha1, records (from the manifest). */
bool ktlReference(KtlProblem* problem);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* POSTGRES_GROUPING_BRIDGE_H_ */

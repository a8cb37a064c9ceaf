/* The PostgreSQL extension ktl1920: the grouping plug-in as SQL functions. This file holds the
 * server's side (settings, argument and result conversion, errors); grouping_bridge.cc holds
 * the C++ side, which never throws into this file and never raises the server's errors, so that
 * no C++ exception and no longjmp crosses the other's frames. */
/* clang-format off: the server's own header comes first. */
#include "postgres.h"
/* clang-format on */

#include "fmgr.h"
#include "funcapi.h"
#include "grouping_bridge.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/guc.h"
#include "utils/jsonb.h"

PG_MODULE_MAGIC;

#ifndef KTL1920_DEFAULT_PLUGIN
#define KTL1920_DEFAULT_PLUGIN "libktl1920.so.1"
#endif

void _PG_init(void);

PG_FUNCTION_INFO_V1(ktl1920_group);
PG_FUNCTION_INFO_V1(ktl1920_explain);
PG_FUNCTION_INFO_V1(ktl1920_schema);
PG_FUNCTION_INFO_V1(ktl1920_reference);
PG_FUNCTION_INFO_V1(ktl1920_spell_request);
PG_FUNCTION_INFO_V1(ktl1920_episode_rows);
PG_FUNCTION_INFO_V1(ktl1920_spell_rows);
PG_FUNCTION_INFO_V1(ktl1920_error_rows);

static char* plugin_setting = NULL;
static char* reference_folder_setting = NULL;
static char* key_file_setting = NULL;

/* A path setting must be absolute: the server's working folder is its data folder, which a
 * relative name would silently depend on. An empty value is allowed. */
static bool check_absolute_path(char** newval, void** extra, GucSource source) {
  if (*newval == NULL || (*newval)[0] == '\0' || is_absolute_path(*newval)) return true;
  GUC_check_errdetail("\"%s\" is not an absolute path.", *newval);
  GUC_check_errhint("Name the file or folder by its full path, starting with /.");
  return false;
}

/* The plug-in: a full path, or a bare library name for the system loader to find. */
static bool check_plugin(char** newval, void** extra, GucSource source) {
  if (*newval == NULL || (*newval)[0] == '\0') {
    GUC_check_errdetail("ktl1920.plugin cannot be empty.");
    return false;
  }
  if (first_dir_separator(*newval) == NULL || is_absolute_path(*newval)) return true;
  GUC_check_errdetail("\"%s\" is neither a full path nor a bare library name.", *newval);
  GUC_check_errhint(
      "Name the plug-in by its full path, or as libktl1920.so.1 for the system's loader to find.");
  return false;
}

void _PG_init(void) {
  DefineCustomStringVariable(
      "ktl1920.plugin", "The grouping plug-in library the ktl1920 functions load.",
      "A full path, or a library name the system's loader finds. "
      "A session keeps the plug-in it loaded first.",
      &plugin_setting, KTL1920_DEFAULT_PLUGIN, PGC_SUSET, 0, check_plugin, NULL, NULL);
  DefineCustomStringVariable(
      "ktl1920.reference_folder",
      "The folder of the encrypted reference set the ktl1920 functions group with.",
      "Each session prepares the plug-in with it on first use, and again "
      "when it changes.",
      &reference_folder_setting, "", PGC_SUSET, 0, check_absolute_path, NULL, NULL);
  DefineCustomStringVariable(
      "ktl1920.key_file", "The file that holds the reference set's key (never the key itself).",
      "Empty: the key the server's environment gives (KTL_REFERENCE_KEY "
      "or KTL_REFERENCE_KEY_FILE).",
      &key_file_setting, "", PGC_SUSET, GUC_SUPERUSER_ONLY, check_absolute_path, NULL, NULL);
  MarkGUCPrefixReserved("ktl1920");
}

static const char* setting_text(const char* value) { return value != NULL ? value : ""; }

static void report_problem(int code, const KtlProblem* problem, bool about_settings)
    pg_attribute_noreturn();

/* Raises the bridge's problem as an SQL error. The bridge has returned: only C frames remain.
 * The detail of a problem with the settings (paths, the plug-in's report) goes to a superuser,
 * who alone can change them; another role is told it is in the server's log, where it goes. */
static void report_problem(int code, const KtlProblem* problem, bool about_settings) {
  const char* message =
      problem->message != NULL && problem->message[0] != '\0' ? problem->message : "ktl1920 failed";
  const bool has_detail = problem->detail != NULL && problem->detail[0] != '\0';
  const bool has_hint = problem->hint != NULL && problem->hint[0] != '\0';
  const bool detail_for_all = !about_settings || superuser();

  ereport(ERROR, (errcode(code), errmsg("%s", message),
                  has_detail && detail_for_all ? errdetail("%s", problem->detail) : 0,
                  has_detail && !detail_for_all
                      ? errdetail("The details are in the server's log, for a superuser.")
                      : 0,
                  has_detail && !detail_for_all ? errdetail_log("%s", problem->detail) : 0,
                  has_hint ? errhint("%s", problem->hint) : 0));
  pg_unreachable();
}

static void init_problem(KtlProblem* problem) {
  problem->message = "";
  problem->detail = "";
  problem->hint = "";
}

/* Prepares this process's plug-in with the current settings, unless it already is. */
static void ensure_prepared(void) {
  KtlProblem problem;

  init_problem(&problem);
  if (!ktlPrepare(setting_text(plugin_setting), setting_text(reference_folder_setting),
                  setting_text(key_file_setting), &problem))
    report_problem(ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE, &problem, true);
}

static text* process_request(FunctionCallInfo fcinfo, bool trace) {
  char* request = text_to_cstring(PG_GETARG_TEXT_PP(0));
  KtlProblem problem;
  const char* answer = NULL;
  size_t length = 0;

  ensure_prepared();
  init_problem(&problem);
  if (!ktlGroup(request, trace, &answer, &length, &problem))
    report_problem(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION, &problem, false);
  return cstring_to_text_with_len(answer, (int)length);
}

/* group(request json) returns json: the plug-in's response, byte for byte. */
Datum ktl1920_group(PG_FUNCTION_ARGS) { PG_RETURN_TEXT_P(process_request(fcinfo, false)); }

/* explain(request json) returns json: {"Response": ..., "Trace": ...}. */
Datum ktl1920_explain(PG_FUNCTION_ARGS) { PG_RETURN_TEXT_P(process_request(fcinfo, true)); }

Datum ktl1920_schema(PG_FUNCTION_ARGS) {
  KtlProblem problem;
  const char* schema = NULL;
  size_t length = 0;

  ensure_prepared();
  init_problem(&problem);
  if (!ktlSchema(&schema, &length, &problem))
    report_problem(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION, &problem, false);
  PG_RETURN_TEXT_P(cstring_to_text_with_len(schema, (int)length));
}

/* spell_request(mode text, spell_id text, episodes jsonb) returns json. */
Datum ktl1920_spell_request(PG_FUNCTION_ARGS) {
  char* mode = text_to_cstring(PG_GETARG_TEXT_PP(0));
  char* spell_id = text_to_cstring(PG_GETARG_TEXT_PP(1));
  Jsonb* episodes = PG_GETARG_JSONB_P(2);
  char* episodes_text = JsonbToCString(NULL, &episodes->root, VARSIZE(episodes));
  KtlProblem problem;
  const char* request = NULL;
  size_t length = 0;

  init_problem(&problem);
  if (!ktlSpellRequest(mode, spell_id, episodes_text, &request, &length, &problem))
    report_problem(ERRCODE_INVALID_PARAMETER_VALUE, &problem, false);
  PG_RETURN_TEXT_P(cstring_to_text_with_len(request, (int)length));
}

/* Fills the set-returning call's tuple store with the bridge's table: each result column takes
 * the table's column of its name (null when the table has none), an empty cell is null, and
 * the column type's input function reads the text. */
static void return_table(FunctionCallInfo fcinfo) {
  ReturnSetInfo* rsinfo = (ReturnSetInfo*)fcinfo->resultinfo;
  TupleDesc desc;
  AttInMetadata* meta;
  int* source;
  char** values;
  size_t rows = ktlRowCount();
  size_t columns = ktlColumnCount();
  size_t row;
  int i;

  InitMaterializedSRF(fcinfo, 0);
  desc = rsinfo->setDesc;
  meta = TupleDescGetAttInMetadata(desc);
  source = palloc(sizeof(int) * desc->natts);
  values = palloc(sizeof(char*) * desc->natts);
  for (i = 0; i < desc->natts; i++) {
    const char* name = NameStr(TupleDescAttr(desc, i)->attname);
    size_t c;

    source[i] = -1;
    for (c = 0; c < columns; c++) {
      if (strcmp(ktlColumnName(c), name) == 0) source[i] = (int)c;
    }
  }
  for (row = 0; row < rows; row++) {
    HeapTuple tuple;

    for (i = 0; i < desc->natts; i++) {
      const char* cell = NULL;
      size_t length = 0;

      values[i] = NULL;
      if (source[i] >= 0 && ktlCell(row, (size_t)source[i], &cell, &length))
        values[i] = pnstrdup(cell, length);
    }
    tuple = BuildTupleFromCStrings(meta, values);
    tuplestore_puttuple(rsinfo->setResult, tuple);
    for (i = 0; i < desc->natts; i++) {
      if (values[i] != NULL) pfree(values[i]);
    }
  }
}

static Datum unnest_response(FunctionCallInfo fcinfo, KtlRowKind kind) {
  char* request = text_to_cstring(PG_GETARG_TEXT_PP(0));
  char* response = text_to_cstring(PG_GETARG_TEXT_PP(1));
  KtlProblem problem;

  ensure_prepared();
  init_problem(&problem);
  if (!ktlUnnest(kind, request, response, &problem))
    report_problem(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION, &problem, false);
  return_table(fcinfo);
  return (Datum)0;
}

Datum ktl1920_episode_rows(PG_FUNCTION_ARGS) { return unnest_response(fcinfo, KTL_EPISODE_ROWS); }

Datum ktl1920_spell_rows(PG_FUNCTION_ARGS) { return unnest_response(fcinfo, KTL_SPELL_ROWS); }

Datum ktl1920_error_rows(PG_FUNCTION_ARGS) { return unnest_response(fcinfo, KTL_ERROR_ROWS); }

Datum ktl1920_reference(PG_FUNCTION_ARGS) {
  KtlProblem problem;

  ensure_prepared();
  init_problem(&problem);
  if (!ktlReference(&problem)) report_problem(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION, &problem, false);
  return_table(fcinfo);
  return (Datum)0;
}

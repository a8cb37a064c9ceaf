-- The ktl1920 extension's objects, in the schema ktl1920 (made by CREATE EXTENSION).
\echo Use "CREATE EXTENSION ktl1920" to load this file. \quit

GRANT USAGE ON SCHEMA ktl1920 TO PUBLIC;

-- The plug-in's response to one request, byte for byte: json, not jsonb, so nothing moves. A
-- grouping is costly next to a row of a table, which tells the planner to spread a large query
-- over parallel workers.
CREATE FUNCTION ktl1920."group"(request json) RETURNS json
  AS 'MODULE_PATHNAME', 'ktl1920_group'
  LANGUAGE C STRICT STABLE PARALLEL SAFE COST 5000;

-- {"Response": the response group gives, "Trace": why}.
CREATE FUNCTION ktl1920.explain(request json) RETURNS json
  AS 'MODULE_PATHNAME', 'ktl1920_explain'
  LANGUAGE C STRICT STABLE PARALLEL SAFE COST 20000;

-- The modes the prepared plug-in groups, with their input and output fields.
CREATE FUNCTION ktl1920.schema() RETURNS json
  AS 'MODULE_PATHNAME', 'ktl1920_schema'
  LANGUAGE C STABLE PARALLEL SAFE;

-- The reference set this session prepared with, one row per file: the set's name, version and
-- state as its manifest gives them, the folder's fingerprint, and each file's size and digest.
CREATE FUNCTION ktl1920.reference(
    OUT set_name text, OUT set_version text, OUT manifest text, OUT made_at text,
    OUT fingerprint text, OUT file text, OUT bytes bigint, OUT sha1 text, OUT records bigint)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'ktl1920_reference'
  LANGUAGE C STABLE PARALLEL SAFE ROWS 6;

-- The request ktl group builds for one spell of an episode extract: episodes is an array of
-- episode rows in order, whose members are the extract's columns by ktl's built-in column map
-- (any case: to_jsonb of a row of lower-case columns will do), e.g.
--   ktl1920.spell_request('APC', provspno, jsonb_agg(to_jsonb(e) ORDER BY epiorder))
CREATE FUNCTION ktl1920.spell_request(mode text, spell_id text, episodes jsonb) RETURNS json
  AS 'MODULE_PATHNAME', 'ktl1920_spell_request'
  LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

-- A response read into the rows of ktl group's three CSV files, their columns named in snake
-- case, without Record, Line and the spell key, which the caller's own rows hold. An empty
-- field is null.
CREATE FUNCTION ktl1920.episode_rows(request json, response json,
    OUT mode text, OUT spell_id text, OUT episode_id text, OUT spell_success boolean,
    OUT success boolean, OUT errors integer, OUT dominant_npoc text,
    OUT dominant_service_line text, OUT service_line text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'ktl1920_episode_rows'
  LANGUAGE C STRICT STABLE PARALLEL SAFE ROWS 2;

CREATE FUNCTION ktl1920.spell_rows(request json, response json,
    OUT mode text, OUT spell_id text, OUT success boolean, OUT spell_output text,
    OUT episodes integer, OUT failed_episodes integer, OUT errors integer,
    OUT dominant_npoc text, OUT dominant_service_line text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'ktl1920_spell_rows'
  LANGUAGE C STRICT STABLE PARALLEL SAFE ROWS 1;

CREATE FUNCTION ktl1920.error_rows(request json, response json,
    OUT mode text, OUT spell_id text, OUT episode_id text, OUT field text, OUT message text,
    OUT value text, OUT index integer, OUT "column" text, OUT section text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'ktl1920_error_rows'
  LANGUAGE C STRICT STABLE PARALLEL SAFE ROWS 1;

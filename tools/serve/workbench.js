'use strict';
// The workbench: a spell form built from the set's schema, grouped through the API of the
// server that sent the page. Every value is shown as text, never as markup.
(function () {
  const $ = (id) => document.getElementById(id);
  const state = { sets: [], schemas: {}, mode: null, spell: null, token: sessionStorage.getItem('ktl-token') || '' };

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c);
    return node;
  }

  function setStatus(text, bad) {
    $('status').textContent = text;
    $('status').className = bad ? 'error' : '';
  }

  async function api(method, path, body) {
    const headers = {};
    if (state.token) headers.Authorization = 'Bearer ' + state.token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(path, { method, headers, body, cache: 'no-store', credentials: 'omit' });
    const text = await res.text();
    let doc = null;
    try { doc = JSON.parse(text); } catch (e) { doc = null; }
    if (res.status === 401) $('token-row').hidden = false;
    if (!res.ok) {
      const detail = doc && doc.detail ? doc.detail : text;
      throw new Error(res.status + ' ' + (doc && doc.title ? doc.title + ': ' : '') + detail);
    }
    return doc;
  }

  // --- The form, from the schema ---------------------------------------------------------

  function modesOf(schema) {
    for (const value of Object.values(schema || {})) {
      if (value && Array.isArray(value.Modes)) return value.Modes;
    }
    return [];
  }

  function currentMode() {
    const modes = modesOf(state.schemas[$('set').value]);
    return modes.find((m) => m.Name === $('mode').value) || modes[0] || null;
  }

  function isList(field) { return /array$/.test(field.Type || ''); }

  function fieldInput(field, value, id) {
    const list = isList(field);
    const input = el('input', { id, type: 'text', 'data-field': field.Name, autocomplete: 'off', spellcheck: 'false' });
    input.value = list ? (value || []).join(' ') : (value === undefined ? '' : String(value));
    if (field.required === 'true' && !list) input.required = true;
    if (field.default !== undefined) input.placeholder = field.default;
    input.addEventListener('input', readForm);
    const label = el('label', { for: id, class: list ? 'list' : '' }, field.Name + (list ? ' (codes, space-separated)' : ''), input);
    return label;
  }

  function renderForm() {
    const mode = currentMode();
    state.mode = mode;
    const spell = state.spell;
    const spellFields = $('spell-fields');
    spellFields.replaceChildren();
    if (!mode) return;
    for (const f of mode.InputSpellFields || []) spellFields.append(fieldInput(f, spell[f.Name], 'spell-' + f.Name));
    const episodes = $('episodes');
    episodes.replaceChildren();
    spell.Episodes.forEach((episode, i) => {
      const fields = el('div', { class: 'fields' });
      for (const f of mode.InputEpisodeFields || []) fields.append(fieldInput(f, episode[f.Name], 'ep' + i + '-' + f.Name));
      const remove = el('button', { type: 'button', class: 'remove', 'aria-label': 'Remove episode ' + (i + 1), text: 'Remove' });
      remove.disabled = spell.Episodes.length === 1;
      remove.addEventListener('click', () => { readForm(); spell.Episodes.splice(i, 1); renderForm(); saveUrl(); });
      const set = el('fieldset', { class: 'episode', 'data-episode': String(i) }, el('legend', { text: 'Episode ' + (i + 1) }), fields, el('div', { class: 'row' }, remove));
      episodes.append(set);
    });
    $('add-episode').disabled = mode.MaxEpisodes !== undefined && spell.Episodes.length >= mode.MaxEpisodes;
  }

  function readForm() {
    const mode = state.mode;
    if (!mode) return;
    const spell = { Id: '' , Episodes: [] };
    for (const f of mode.InputSpellFields || []) {
      const input = $('spell-' + f.Name);
      if (input) spell[f.Name] = readValue(f, input.value);
    }
    document.querySelectorAll('fieldset.episode').forEach((set, i) => {
      const episode = {};
      for (const f of mode.InputEpisodeFields || []) {
        const input = $('ep' + i + '-' + f.Name);
        if (!input) continue;
        const value = readValue(f, input.value);
        if (isList(f) || value !== '') episode[f.Name] = value;
      }
      spell.Episodes.push(episode);
    });
    state.spell = spell;
    saveUrl();
  }

  function readValue(field, text) {
    if (isList(field)) return text.split(/[\s,;]+/).filter((c) => c !== '');
    return text.trim();
  }

  // A new episode keeps the fields the schema says persist, lists up to their limit.
  function addEpisode() {
    readForm();
    const mode = state.mode;
    const last = state.spell.Episodes[state.spell.Episodes.length - 1] || {};
    const episode = {};
    for (const f of mode.InputEpisodeFields || []) {
      if (f.persistOnCopy !== 'true' || last[f.Name] === undefined) continue;
      const limit = f.persistOnCopyLimit !== undefined ? Number(f.persistOnCopyLimit) : Infinity;
      episode[f.Name] = isList(f) ? last[f.Name].slice(0, limit) : last[f.Name];
    }
    episode.Id = String(state.spell.Episodes.length + 1).padStart(2, '0');
    state.spell.Episodes.push(episode);
    renderForm();
    saveUrl();
  }

  function request() {
    readForm();
    return JSON.stringify({ Group: state.mode ? state.mode.Name : 'APC', Spell: state.spell });
  }

  // --- Pasting ----------------------------------------------------------------------------

  function splitCsvLine(line) {
    const out = [];
    let cur = '', quoted = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (quoted) {
        if (c === '"' && line[i + 1] === '"') { cur += '"'; i++; }
        else if (c === '"') quoted = false;
        else cur += c;
      } else if (c === '"') quoted = true;
      else if (c === ',') { out.push(cur); cur = ''; }
      else cur += c;
    }
    out.push(cur);
    return out.map((v) => v.trim());
  }

  function fromExtract(text) {
    const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
    if (lines.length < 2) throw new Error('an extract needs its header line and at least one row');
    const header = splitCsvLine(lines[0]);
    const mode = state.mode;
    const fields = mode.InputEpisodeFields || [];
    const episodes = lines.slice(1).map((line, r) => {
      const values = splitCsvLine(line);
      const episode = {};
      fields.forEach((f) => {
        if (isList(f)) {
          const numbered = [];
          header.forEach((h, i) => {
            const m = h.match(/^(.*?)[_ ]?0*(\d+)$/);
            if (m && m[1].toLowerCase() === f.Name.toLowerCase()) numbered[Number(m[2]) - 1] = values[i] || '';
          });
          const exact = header.findIndex((h) => h.toLowerCase() === f.Name.toLowerCase());
          let list = exact >= 0 ? (values[exact] || '').split(/[;\s]+/) : Array.from(numbered, (v) => v || '');
          while (list.length && !list[list.length - 1]) list.pop();
          episode[f.Name] = list;
        } else {
          const i = header.findIndex((h) => h.toLowerCase() === f.Name.toLowerCase());
          if (i >= 0 && values[i] !== '') episode[f.Name] = values[i];
        }
      });
      if (episode.Id === undefined) episode.Id = String(r + 1).padStart(2, '0');
      return episode;
    });
    const idColumn = header.findIndex((h) => /^(spell)?id$|^provspno$/i.test(h));
    return { Id: idColumn >= 0 ? splitCsvLine(lines[1])[idColumn] : '1', Episodes: episodes };
  }

  function loadPasted() {
    const text = $('paste-text').value.trim();
    try {
      if (text.startsWith('{')) {
        const doc = JSON.parse(text);
        if (!doc.Spell || !Array.isArray(doc.Spell.Episodes)) throw new Error('the request has no "Spell" with "Episodes"');
        if (doc.Group) pickMode(doc.Group);
        state.spell = doc.Spell;
      } else {
        state.spell = fromExtract(text);
      }
      renderForm();
      saveUrl();
      setStatus('Loaded the pasted spell.');
    } catch (e) {
      setStatus('Cannot load it: ' + e.message, true);
    }
  }

  // --- Showing results --------------------------------------------------------------------

  function outcomeRows(response) {
    const rows = [
      ['Success', String(response.Success)],
      ['Dominant service line', response.DominantServiceLine || '(none)'],
      ['Dominant NPoC', response.DominantNpoc || '(none)'],
      ['Spell errors', errorsText(response.Errors)],
    ];
    return rows;
  }

  function errorsText(errors) {
    if (!Array.isArray(errors) || errors.length === 0) return '';
    return errors.map((e) => [e.Field, e.Message, e.Value ? '"' + e.Value + '"' : '', e.Index !== '' && e.Index !== undefined ? '#' + e.Index : ''].filter(Boolean).join(' ')).join('; ');
  }

  function episodeCells(ep) {
    return [String(ep.Success), ep.DominantServiceLine || '', ep.DominantNpoc || '', (ep.ServiceLine || []).join(' '), errorsText(ep.Errors)];
  }

  const episodeHeads = ['Success', 'Dominant service line', 'NPoC', 'Service lines', 'Errors'];

  // One response, or two side by side with the cells that differ marked.
  function showResults(responses, names) {
    const body = $('result-body');
    body.replaceChildren();
    const two = responses.length === 2;
    const spellTable = el('table', { id: 'spell-table' });
    const head = el('tr', {}, el('th', { scope: 'col', text: 'Spell ' + (responses[0].Id || '') }));
    names.forEach((n) => head.append(el('th', { scope: 'col', text: n })));
    spellTable.append(el('caption', { class: 'sr', text: 'The spell' }), el('thead', {}, head));
    const tbody = el('tbody');
    const rows = responses.map(outcomeRows);
    rows[0].forEach((row, r) => {
      const tr = el('tr', {}, el('th', { scope: 'row', text: row[0] }));
      rows.forEach((side, s) => {
        const differs = two && rows[0][r][1] !== rows[1][r][1];
        tr.append(el('td', { class: differs ? 'differs' : '', 'data-side': String(s), 'data-item': row[0], text: side[r][1] }));
      });
      tbody.append(tr);
    });
    spellTable.append(tbody);
    body.append(el('div', { class: 'scroll' }, spellTable));

    const count = Math.max(...responses.map((r) => (r.Episodes || []).length));
    const epTable = el('table', { id: 'episode-table' });
    const eh = el('tr', {}, el('th', { scope: 'col', text: 'Episode' }));
    // Each item's two sides stand next to each other.
    episodeHeads.forEach((h) => responses.forEach((_, s) => eh.append(el('th', { scope: 'col', text: two ? h + ' (' + names[s] + ')' : h }))));
    epTable.append(el('thead', {}, eh));
    const eb = el('tbody');
    for (let i = 0; i < count; i++) {
      const eps = responses.map((r) => (r.Episodes || [])[i] || {});
      const cells = eps.map(episodeCells);
      const tr = el('tr', { 'data-episode': String(i) }, el('th', { scope: 'row', text: eps[0].Id || eps[eps.length - 1].Id || String(i + 1) }));
      episodeHeads.forEach((head, c) => cells.forEach((side, s) => {
        const value = side[c];
        const differs = two && cells[0][c] !== cells[1][c];
        tr.append(el('td', { class: (differs ? 'differs ' : '') + (c === 3 ? 'codes' : '') + (c === 0 && value === 'false' ? ' failed' : ''), 'data-side': String(s), 'data-item': head, 'data-label': two ? head + ' (' + names[s] + ')' : head, text: value }));
      }));
      eb.append(tr);
    }
    epTable.append(eb);
    body.append(el('div', { class: 'scroll' }, epTable));
    $('result').hidden = false;
  }

  // The trace as a reader wants it first: per episode the validation, the trigger keys that
  // decided a service line, and the dominant one; the whole document folded beneath.
  function showExplanation(answers, names) {
    const body = $('explanation-body');
    body.replaceChildren();
    answers.forEach((answer, s) => {
      const trace = answer.Trace || {};
      const list = el('ol');
      (trace.Episodes || []).forEach((ep) => {
        const decided = (ep.TriggerKeys || []).filter((k) => k.Decided).map((k) => k.Key + ' → ' + k.Decided);
        const failures = ep.Validation && ep.Validation.Failures ? ep.Validation.Failures.length : 0;
        const text = 'Episode ' + (ep.Id || ep.Episode) + ': ' + (failures ? failures + ' validation failures; ' : '') +
          (decided.length ? decided.join(', ') : 'no trigger key decided a service line') +
          (ep.DominantProcedure && ep.DominantProcedure.Chosen ? '; dominant procedure ' + ep.DominantProcedure.Chosen : '');
        list.append(el('li', { text }));
      });
      const full = el('details', {}, el('summary', { text: 'The whole trace' }), el('pre', { text: JSON.stringify(trace, null, 2) }));
      body.append(el('h3', { text: names[s] }), list, full);
    });
  }

  // Where the walks part, under the second set: compare's account, line by line as text, the
  // same lines ktl explain prints for two sets.
  function showParting(doc, newSet) {
    const text = typeof doc.Text === 'string' ? doc.Text : '';
    const partings = doc.Comparison && Array.isArray(doc.Comparison.Partings) ? doc.Comparison.Partings : [];
    $('parting-title').textContent = 'Under ' + newSet + ': where the walks part';
    const lines = text.split('\n').filter((line) => line !== '');
    $('parting-text').replaceChildren(...lines.map((line) => el('p', { class: partings.length === 0 && doc.Comparison ? 'same' : '', text: line })));
    $('parting').hidden = false;
  }

  async function groupSpell() {
    const set = $('set').value;
    setStatus('Grouping…');
    try {
      const body = request();
      const [response, explained] = await Promise.all([
        api('POST', '/v1/sets/' + encodeURIComponent(set) + '/group', body),
        api('POST', '/v1/sets/' + encodeURIComponent(set) + '/explain', body),
      ]);
      showResults([response], [set]);
      $('parting').hidden = true;
      showExplanation([explained], [set]);
      setStatus('Grouped under ' + set + '.');
    } catch (e) {
      setStatus(e.message, true);
    }
  }

  async function compareSpell() {
    const oldSet = $('set').value, newSet = $('compare-set').value;
    if (!newSet) return;
    setStatus('Comparing…');
    try {
      const body = request();
      const query = '?old=' + encodeURIComponent(oldSet) + '&new=' + encodeURIComponent(newSet);
      const doc = await api('POST', '/v1/compare' + query + '&explain=true', body);
      showResults([doc.Old.Response, doc.New.Response], [oldSet, newSet]);
      showParting(doc, newSet);
      showExplanation(doc.Old.Explanation ? [doc.Old.Explanation, doc.New.Explanation] : [], [oldSet, newSet]);
      const n = doc.Differences.length;
      setStatus(n === 0 ? 'The same under both sets.' : n + (n === 1 ? ' value differs' : ' values differ') + ' between ' + oldSet + ' and ' + newSet + '.');
    } catch (e) {
      setStatus(e.message, true);
    }
  }

  // --- The URL holds the spell ------------------------------------------------------------

  function saveUrl() {
    if (!state.spell) return;
    const params = new URLSearchParams();
    params.set('set', $('set').value);
    if ($('mode').value) params.set('mode', $('mode').value);
    if ($('compare-set').value) params.set('compare', $('compare-set').value);
    params.set('spell', JSON.stringify(state.spell));
    const hash = '#' + params.toString();
    history.replaceState(null, '', hash);
    $('share').href = hash;
  }

  function readUrl() {
    const params = new URLSearchParams(location.hash.slice(1));
    let spell = null;
    try { spell = JSON.parse(params.get('spell') || 'null'); } catch (e) { spell = null; }
    return { set: params.get('set'), mode: params.get('mode'), compare: params.get('compare'), spell };
  }

  function pickMode(name) {
    if ([...$('mode').options].some((o) => o.value === name)) $('mode').value = name;
  }

  async function loadSchema(set) {
    if (!state.schemas[set]) state.schemas[set] = await api('GET', '/v1/sets/' + encodeURIComponent(set) + '/schema');
    const modes = modesOf(state.schemas[set]);
    const keep = $('mode').value;
    $('mode').replaceChildren(...modes.map((m) => el('option', { value: m.Name, text: m.Name + ' — ' + (m.Description || '') })));
    pickMode(keep);
    const info = state.sets.find((s) => s.Name === set) || {};
    const m = info.Manifest || {};
    $('set-info').textContent = set + ': ' + (m.Name ? m.Name + ', ' + m.Version + ' (' + m.State + ')' : 'no manifest') + ' · ' + (info.Fingerprint || '');
  }

  function defaultSpell(mode) {
    const episode = { Id: '01' };
    for (const f of mode.InputEpisodeFields || []) {
      if (f.default !== undefined) episode[f.Name] = f.default;
      else if (isList(f)) episode[f.Name] = [];
    }
    return { Id: '1', Episodes: [episode] };
  }

  async function start() {
    try {
      const doc = await api('GET', '/v1/sets');
      state.sets = doc.Sets;
    } catch (e) {
      setStatus('Cannot list the sets: ' + e.message, true);
      return;
    }
    const fromUrl = readUrl();
    const names = state.sets.map((s) => s.Name);
    $('set').replaceChildren(...names.map((n) => el('option', { value: n, text: n })));
    $('compare-set').replaceChildren(el('option', { value: '', text: '(none)' }), ...names.map((n) => el('option', { value: n, text: n })));
    if (fromUrl.set && names.includes(fromUrl.set)) $('set').value = fromUrl.set;
    if (fromUrl.compare && names.includes(fromUrl.compare)) $('compare-set').value = fromUrl.compare;
    $('compare').disabled = !$('compare-set').value;
    try {
      await loadSchema($('set').value);
    } catch (e) {
      setStatus('Cannot read the schema: ' + e.message, true);
      return;
    }
    if (fromUrl.mode) pickMode(fromUrl.mode);
    state.mode = currentMode();
    state.spell = fromUrl.spell && Array.isArray(fromUrl.spell.Episodes) && fromUrl.spell.Episodes.length ? fromUrl.spell : defaultSpell(state.mode);
    renderForm();
    saveUrl();
  }

  $('set').addEventListener('change', async () => {
    readForm();
    try { await loadSchema($('set').value); } catch (e) { setStatus(e.message, true); }
    renderForm();
    saveUrl();
  });
  $('mode').addEventListener('change', () => { readForm(); renderForm(); saveUrl(); });
  $('compare-set').addEventListener('change', () => { $('compare').disabled = !$('compare-set').value; saveUrl(); });
  $('add-episode').addEventListener('click', addEpisode);
  $('paste-load').addEventListener('click', loadPasted);
  $('group').addEventListener('click', groupSpell);
  $('compare').addEventListener('click', compareSpell);
  $('token-save').addEventListener('click', () => {
    state.token = $('token').value.trim();
    sessionStorage.setItem('ktl-token', state.token);
    $('token-row').hidden = true;
    start();
  });
  $('share').addEventListener('click', (e) => {
    e.preventDefault();
    saveUrl();
    if (navigator.clipboard) navigator.clipboard.writeText(location.href).then(() => setStatus('Link copied.'), () => {});
  });
  start();
})();

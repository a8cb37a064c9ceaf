// Drives Debian's chromium over the workbench page of a running ktl serve: fills a spell in the
// form, groups it, compares it under the second set, and checks what the page shows against the
// API. Fails on any request the page makes off 127.0.0.1.
// Usage: node workbench_test.mjs BASE_URL SPELL_JSON SCREENSHOT_DIR
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [base, spellFile, shots] = process.argv.slice(2);
const request = JSON.parse(readFileSync(spellFile, 'utf8'));
const failures = [];
const check = (ok, message) => { if (!ok) { failures.push(message); console.error('FAIL: ' + message); } return ok; };

async function api(method, path, body) {
  const res = await fetch(base + path, { method, body, headers: body ? { 'Content-Type': 'application/json' } : {} });
  return { status: res.status, headers: res.headers, doc: await res.json().catch(() => null) };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
});
const offsite = [];
const cspViolations = [];
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
  // Anything not for the server itself is refused and counted.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname !== '127.0.0.1') {
      offsite.push(route.request().url());
      return route.abort();
    }
    return route.continue();
  });
  const page = await context.newPage();
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) cspViolations.push(m.text()); });
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));

  const res = await page.goto(base + '/');
  const csp = res.headers()['content-security-policy'] || '';
  check(/default-src 'none'/.test(csp) && /script-src 'sha256-/.test(csp), 'the page has no strict Content-Security-Policy: ' + csp);
  await page.waitForSelector('#spell-Id');
  await page.selectOption('#set', 'old');
  await page.selectOption('#mode', request.Group);
  await page.waitForSelector('#ep0-PROCODET');

  // The spell, field by field: episodes added with the button, lists as codes.
  const spell = request.Spell;
  await page.fill('#spell-Id', spell.Id);
  for (let i = 1; i < spell.Episodes.length; i++) await page.click('#add-episode');
  const fields = await page.$$eval('#ep0-PROCODET, fieldset[data-episode="0"] input', (inputs) => [...new Set(inputs.map((x) => x.dataset.field))]);
  for (let i = 0; i < spell.Episodes.length; i++) {
    const episode = spell.Episodes[i];
    for (const field of fields) {
      const value = episode[field];
      await page.fill(`#ep${i}-${field}`, Array.isArray(value) ? value.join(' ') : value === undefined ? '' : String(value));
    }
  }
  // The URL now holds the spell, which is what the page sends.
  const hash = new URLSearchParams((await page.evaluate(() => location.hash)).slice(1));
  const shown = JSON.parse(hash.get('spell'));
  check(shown.Id === spell.Id && shown.Episodes.length === spell.Episodes.length, 'the URL does not hold the spell filled in');
  const body = JSON.stringify({ Group: request.Group, Spell: shown });

  await page.click('#group');
  await page.locator('#status', { hasText: /^Grouped under/ }).waitFor();
  const grouped = (await api('POST', '/v1/sets/old/group', body)).doc;
  const cell = (item, side) => page.$eval(`#spell-table td[data-item="${item}"][data-side="${side}"]`, (td) => td.textContent);
  check(await cell('Dominant service line', 0) === (grouped.DominantServiceLine || '(none)'), 'the page shows another dominant service line than the API');
  check(await cell('Dominant NPoC', 0) === (grouped.DominantNpoc || '(none)'), 'the page shows another NPoC than the API');
  const lines = await page.$$eval('#episode-table td[data-item="Service lines"][data-side="0"]', (tds) => tds.map((td) => td.textContent));
  check(JSON.stringify(lines) === JSON.stringify(grouped.Episodes.map((e) => (e.ServiceLine || []).join(' '))), 'the episodes\' service lines differ from the API\'s: ' + JSON.stringify(lines) + ' ' + JSON.stringify(grouped.Episodes.map((e) => e.ServiceLine)));
  await page.click('#explanation summary');
  check((await page.textContent('#explanation-body')).includes('Episode'), 'no explanation is shown');

  // The same spell under the second set, side by side.
  await page.selectOption('#compare-set', 'new');
  await page.click('#compare');
  await page.locator('#status', { hasText: /differ|same/ }).waitFor();
  const compared = (await api('POST', '/v1/compare?old=old&new=new', body)).doc;
  check(compared.Differences.length > 0, 'the chosen spell does not differ under the two sets');
  check(await cell('Dominant service line', 0) === (compared.Old.Response.DominantServiceLine || '(none)') &&
        await cell('Dominant service line', 1) === (compared.New.Response.DominantServiceLine || '(none)'),
        'the compared dominant service lines differ from the API\'s');
  const marked = await page.$$eval('td.differs', (tds) => tds.length);
  check(marked > 0, 'no difference is marked');
  const newLines = await page.$$eval('#episode-table td[data-item="Service lines"][data-side="1"]', (tds) => tds.map((td) => td.textContent));
  check(JSON.stringify(newLines) === JSON.stringify(compared.New.Response.Episodes.map((e) => (e.ServiceLine || []).join(' '))), 'the second set\'s service lines differ from the API\'s');
  // Under the second set, where the walks part: compare's account, each line as text, naming
  // the edited gate.
  check(await page.isVisible('#parting') && (await page.textContent('#parting-title')).includes('new'), 'where the walks part is not shown under the second set');
  const account = await page.$$eval('#parting-text p', (ps) => ps.map((p) => p.textContent));
  check(JSON.stringify(account) === JSON.stringify(compared.Text.split('\n').filter((l) => l !== '')),
        'the page shows another account of where the walks part than the API: ' + JSON.stringify(account));
  check(compared.Comparison.Partings.length > 0 && account.some((l) => l.includes('gate G_CA_ANYDX')), 'the account shown does not name the edited gate');
  check(await page.$$eval('#parting-text *', (nodes) => nodes.every((n) => n.tagName === 'P' && n.children.length === 0)), 'the account is not plain text lines');

  await page.screenshot({ path: join(shots, 'serve-workbench-1440.png'), fullPage: true });

  // Readable at 390 px: nothing wider than the screen.
  await page.setViewportSize({ width: 390, height: 844 });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  check(width <= 391, `at 390 px the page is ${width} px wide`);
  await page.screenshot({ path: join(shots, 'serve-workbench-390.png'), fullPage: true });

  // The link restores the spell in a new page; the keyboard reaches Group and runs it.
  const shared = await context.newPage();
  await shared.goto(await page.evaluate(() => location.href));
  await shared.waitForSelector('#ep0-PROCODET');
  check(await shared.inputValue('#spell-Id') === spell.Id, 'the link does not restore the spell');
  check(await shared.inputValue('#compare-set') === 'new', 'the link does not restore the second set');
  await shared.focus('#add-episode');
  let focused = '';
  for (let i = 0; i < 10 && focused !== 'group'; i++) {
    await shared.keyboard.press('Tab');
    focused = await shared.evaluate(() => document.activeElement.id);
  }
  check(focused === 'group', 'Tab does not reach the Group button');
  await shared.keyboard.press('Enter');
  await shared.locator('#status', { hasText: /^Grouped under/ }).waitFor();
  check(await shared.isHidden('#parting'), 'grouping under one set shows where two walks part');
  check(await shared.$eval('#spell-table td[data-item="Dominant service line"]', (td) => td.textContent) === (grouped.DominantServiceLine || '(none)'),
        'the shared link groups to another result');

  // Pasting: a JSON request, then an extract's header and one spell's rows.
  await shared.click('#paste summary');
  await shared.fill('#paste-text', JSON.stringify({ Group: 'APC', Spell: { Id: 'pasted', Episodes: [{ Id: '07', Diagnosis: ['A01', 'B02'] }] } }));
  await shared.click('#paste-load');
  check(await shared.inputValue('#spell-Id') === 'pasted' && await shared.inputValue('#ep0-Diagnosis') === 'A01 B02' &&
        await shared.$$eval('fieldset.episode', (f) => f.length) === 1, 'a pasted request is not in the form');
  await shared.fill('#paste-text', 'PROVSPNO,PROCODET,Age,Diagnosis_01,Diagnosis_02,Procedure\nS9,RX1,40,C341,,K858\nS9,RX1,40,"C342",J449,');
  await shared.click('#paste-load');
  check(await shared.inputValue('#spell-Id') === 'S9' && await shared.$$eval('fieldset.episode', (f) => f.length) === 2 &&
        await shared.inputValue('#ep0-Diagnosis') === 'C341' && await shared.inputValue('#ep1-Diagnosis') === 'C342 J449' &&
        await shared.inputValue('#ep0-Procedure') === 'K858' && await shared.inputValue('#ep1-Age') === '40',
        'a pasted extract is not in the form');

  // A hostile value is shown as text: no element is made of it, nothing is fetched for it.
  const hostile = '<img src="http://192.0.2.1/x.png" onerror="document.title=1">';
  await shared.fill('#paste-text', JSON.stringify({ Group: 'APC', Spell: { Id: hostile, Episodes: [{ Id: hostile, Diagnosis: [hostile] }] } }));
  await shared.click('#paste-load');
  await shared.click('#group');
  await shared.locator('#status', { hasText: /^Grouped under|400/ }).waitFor();
  check(await shared.$$eval('#result img, #episodes img', (i) => i.length) === 0 && await shared.title() === 'ktl workbench',
        'a hostile value became markup');
  check((await shared.textContent('#spell-table th')).includes('<img'), 'a hostile spell Id is not shown as text');
} finally {
  await browser.close();
}
check(offsite.length === 0, 'the page requested something off 127.0.0.1: ' + offsite.join(', '));
check(cspViolations.length === 0, 'the page broke its own policy: ' + cspViolations.join('; '));
if (failures.length) {
  console.error(failures.length + ' failures');
  process.exit(1);
}
console.log('workbench: all checks passed');

#!/usr/bin/env node
// The log panel at its fullest, through the real program and page: with the panel open and 500
// rows shown, the page thread's time for one new record (script, style and layout: from the
// record's arrival in the store to a clean layout with the row drawn and the list at its end;
// painting not counted), and how long a burst of 520 records written at once takes until its
// last row is shown, against the same writes when they make no record.
//
// Runs under bench/run (display, session bus, private /tmp). Prints ROW lines (bench_row.hpp).
import { elementOnPage, inPage, makeHome, startApp } from '../tests/e2e/harness.mjs';
import { waitForListener } from '../tests/e2e/edit-road-support.mjs';

const ROWS = 500;
const SINGLES = 40;
const BURST = 520;
const SINGLE_GOAL_MS = 16;
const BURST_GOAL_MS = 2000;

const row = (figure, ours, floor, ratio) =>
  console.log(`ROW|${figure}|${ours}|${floor}|${ratio === undefined ? '-' : ratio.toFixed(2)}`);
const progress = (text) => console.error(`log panel: ${text}`);
const ms = (value) => (value < 1000 ? `${value.toFixed(2)} ms` : `${(value / 1000).toFixed(3)} s`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The page's log store and list, as the scripts below use them.
const withPanel = (body) => `
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const log = pinia._s.get('log');
  const list = () => document.querySelector('[data-testid=log-list]');
  const rows = () => document.querySelectorAll('[data-testid=log-list] .log-row');
  const lastMessage = () => rows()[rows().length - 1]?.querySelector('.log-message')?.textContent;
  const atEnd = () => { const l = list(); return l.scrollHeight - l.scrollTop - l.clientHeight < 8; };
  const write = (message) => window.__SHELL__.invoke('log:write', { level: 3, message, location: 'bench' });
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // A task after everything the current one queued: the record's render and scroll among them.
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
  ${body}`;

async function inPanel(driver, body, ...args) {
  const result = await inPage(driver, withPanel(body), ...args);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

// Writes `count` records at once and waits for the frame that shows the last at the list's end;
// answers the milliseconds from the first write to that frame.
const burstScript = `
  const [count, prefix, limitMs] = args;
  const start = performance.now();
  const writes = [];
  for (let n = 1; n <= count; n++) writes.push(write(prefix + n));
  for (;;) {
    await nextFrame();
    const now = performance.now();
    if (lastMessage() === prefix + count && atEnd()) {
      await Promise.all(writes);
      return now - start;
    }
    if (now - start > limitMs) throw new Error('not shown after ' + limitMs + ' ms: last row ' + lastMessage());
  }`;

// One record, the next only once the page is idle again: from the moment the record lands in the
// store to the end of its task's work, the render and the panel's own follow-up included, with
// style and layout forced clean there. It ends after a chain of microtasks, within the task, so
// that the frame's painting, which comes after the task, is not counted.
const singleScript = `
  const [message] = args;
  await nextFrame();
  await nextTask();
  let started;
  const afterMicrotasks = (left, then) => queueMicrotask(() => (left > 0 ? afterMicrotasks(left - 1, then) : then()));
  const cost = new Promise((resolve) => {
    const stop = log.$subscribe(() => {
      if (started !== undefined) return;
      started = performance.now();
      stop();
      afterMicrotasks(20, () => {
        list().scrollHeight;
        rows()[rows().length - 1].getBoundingClientRect();
        resolve(performance.now() - started);
      });
    }, { flush: 'sync', detached: true });
  });
  await write(message);
  const spent = await cost;
  if (lastMessage() !== message || !atEnd() || rows().length !== ${ROWS}) {
    throw new Error('the record was not shown at the end: ' + lastMessage() + ', ' + rows().length + ' rows');
  }
  return spent;`;

let app;
try {
  progress('starting the program');
  const prepared = makeHome();
  app = await startApp({ home: prepared });
  await waitForListener(app, 0);
  // Opened as a person would, with a click on the header bar.
  await (await elementOnPage(app.driver, { css: '.log-header' })).click();
  await inPanel(app.driver, `
    for (let n = 0; !list() && n < 600; n++) await nextFrame();
    return true;`);

  progress(`filling the panel with ${ROWS} rows`);
  const fill = await inPanel(app.driver, burstScript, ROWS, 'fill ', 600_000);
  progress(`${ROWS} records from an almost empty panel shown in ${ms(fill)}`);

  const singles = [];
  for (let n = 1; n <= SINGLES; n++) {
    singles.push(await inPanel(app.driver, singleScript, `single ${n}`));
  }
  const sorted = [...singles].sort((a, b) => a - b);
  progress(`one record at ${ROWS} rows: median ${ms(median(singles))}, min ${ms(sorted[0])}, max ${ms(sorted.at(-1))}`);

  // The floor: the same writes at the level below debug, which the native side accepts and writes
  // nowhere, so no record comes back.
  const writesAlone = await inPanel(app.driver, `
    const start = performance.now();
    await Promise.all(Array.from({ length: args[0] }, (_, n) =>
      window.__SHELL__.invoke('log:write', { level: 1, message: 'unwritten ' + n, location: 'bench' })));
    return performance.now() - start;`, BURST);
  progress(`${BURST} writes that make no record: ${ms(writesAlone)}`);
  const burst = await inPanel(app.driver, burstScript, BURST, 'burst ', 600_000);
  const order = await inPanel(app.driver, `
    return [...rows()].map((r) => r.querySelector('.log-message').textContent);`);
  const expected = Array.from({ length: ROWS }, (_, i) => `burst ${BURST - ROWS + 1 + i}`);
  if (order.length !== ROWS || order.some((text, i) => text !== expected[i])) {
    throw new Error(`the burst's rows are not the newest ${ROWS} in order: ${order.slice(0, 3)} … ${order.slice(-3)}`);
  }
  progress(`${BURST} records at ${ROWS} rows shown in ${ms(burst)}`);

  row(`log panel: one new record at ${ROWS} rows, page thread (median of ${SINGLES}; max ${ms(sorted.at(-1))})`,
    ms(median(singles)), `goal <= ${SINGLE_GOAL_MS} ms`);
  row(`log panel: ${BURST} records at once at ${ROWS} rows, until the last is shown (goal <= ${ms(BURST_GOAL_MS)})`,
    ms(burst), `${ms(writesAlone)} the same writes making no record`, burst / writesAlone);
} finally {
  await app?.stop();
}

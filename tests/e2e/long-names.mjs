// A home whose list holds records with long names, their copies on disk: the Home page and the
// record sheet at the window's limits, and the key stored through the page once it runs.
import path from 'node:path';
import { inPage, makeHome, waitUntil } from './harness.mjs';
import { dataDir, inStores, placeFile, readLog, writeJson } from './edit-road-support.mjs';

export { inStores };

export const LONG_REPORT = 'Valuation report - 12 Harbour Street, Port Ellen, Isle of Islay (final revision).docx';
export const LONG_ADDRESS = '12 Harbour Street, Port Ellen, Isle of Islay, Argyll and Bute PA42 7BX, Scotland';
const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const HOUR_MS = 3_600_000;

let counter = 0;
function entry(fields) {
  counter += 1;
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, '0')}`,
    attachmentId: `att-${counter}`,
    localPath: '',
    filename: '',
    mimetype: '',
    srcCollection: 'jobs',
    srcRef: 'J-1001',
    srcHost: 'app.tolva.io',
    mode: 'attachment',
    address: LONG_ADDRESS,
    isPrimary: true,
    checkedOutAt: new Date(Date.now() - 23 * HOUR_MS).toISOString(),
    status: 'ready',
    ...fields,
  };
}

const recordFolder = (home, category, ref) => path.join(home, 'Documents', 'Tolva Helper', category, ref);

/**
 * Two records: a job whose report and three more files have long names, with related
 * attachments, and a sale whose report is open in its office application (its lock file lies
 * beside it). `editing` sets how many files the job has checked out (its report among them).
 */
export function longNamesHome({ editing = 4, related = 6 } = {}) {
  const prepared = makeHome();
  const { home, env } = prepared;
  const job = recordFolder(home, 'Valuations', 'J-1001');
  const sale = recordFolder(home, 'Sales', 'S-2002');
  const put = (folder, sub, filename) => placeFile(path.join(folder, sub, filename), 'copy');
  const entries = [entry({ mode: 'report', filename: LONG_REPORT, mimetype: DOCX, localPath: put(job, 'Editing', LONG_REPORT) })];
  const others = [
    'Inspection notes for the ground floor, outbuildings and the boundary walls.docx',
    'Comparable sales in Port Ellen and Port Charlotte, last twenty-four months.xlsx',
    'Floor plan with measured rooms, ground and first floor, revised.pdf',
    'Photographs of the exterior.pdf',
  ];
  for (const filename of others.slice(0, editing - 1)) {
    entries.push(entry({ filename, localPath: put(job, 'Editing', filename) }));
  }
  for (let i = 0; i < related; i++) {
    const filename = `photos/Exterior photograph number ${i + 1} taken from the harbour road.jpg`;
    entries.push(entry({ isPrimary: false, attachmentId: '', filename, localPath: put(job, 'Attachments', filename) }));
  }
  const saleReport = 'Sale particulars for 3 Frederick Crescent, Port Ellen, with floor plans.docx';
  entries.push(entry({
    srcCollection: 'sales', srcRef: 'S-2002', address: '3 Frederick Crescent, Port Ellen', mode: 'report',
    filename: saleReport, mimetype: DOCX, localPath: put(sale, 'Editing', saleReport),
  }));
  put(sale, 'Editing', `.~lock.${saleReport}#`);
  writeJson(path.join(dataDir(env), 'settings.json'), { logLevel: 'debug' });
  writeJson(path.join(dataDir(env), 'files.json'), { checkedOutFiles: entries });
  return prepared;
}

/** Once the start-up has loaded the list, stores a key as the Settings page does: the cards show. */
export async function showCards(app) {
  const loaded = await waitUntil(() => readLog(app.env).includes('Deep link listener started'), 30000);
  if (!loaded) throw new Error(`the program did not start:\n${readLog(app.env)}`);
  await inStores(app.driver, "await app.setAuthToken('e2e-long-names-key'); return true;");
  const shown = await waitUntil(async () => (await inPage(app.driver,
    "return document.querySelectorAll('[data-testid=record-card]').length;")).value === 2, 10000);
  if (!shown) throw new Error('the record cards did not show');
}

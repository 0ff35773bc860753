// What the stand-in answers, described as plain data (a JSON file or a JS object):
//
// {
//   "apiKey": "test-key",            the one bearer key accepted; without one every call gets 401
//   "delayMs": 0,                    wait before every answer
//   "attachments": {
//     "42": {                        the attachment id, as the client sends it before encoding
//       "content": "text",           or "base64": "…", or "file": "path", or "bytes": Buffer (JS only)
//       "filename": "report.docx",   sent as content-disposition: attachment; filename="report.docx"
//       "contentDisposition": "…",   sent as given in place of that; null sends none
//       "contentType": "…"           null or absent sends none
//     }
//   },
//   "archives": {                    keyed "{coll}/{ref}"; a record without one answers 204
//     "jobs/J-100": { "files": [{ "name": "report.pdf", "content": "…" }, { "name": "photos/" }] },
//     "jobs/J-101": { "file": "fixtures/ready.zip" }      sent byte for byte, like any body above
//   },
//   "overrides": {                   keyed "{METHOD} {path as sent}"; a list is used up one per call,
//     "PUT /api/attachment/42/replace": [500, { "status": 403, "content": "denied",
//                                               "headers": { "x-a": "b" }, "delayMs": 100 }],
//     "GET /api/helper/ping": 503    a single value answers every call
//   }
// }
//
// Paths in "file" are relative to the scenario's folder. An override answers before the key check.
import { readFile } from 'node:fs/promises';
import path from 'node:path';

/** The bytes a body description stands for. */
export async function bytesOf(source, baseDir) {
  if (source.bytes !== undefined) return Buffer.from(source.bytes);
  if (source.base64 !== undefined) return Buffer.from(source.base64, 'base64');
  if (source.file !== undefined) return readFile(path.resolve(baseDir, source.file));
  return Buffer.from(source.content ?? '', 'utf8');
}

/** The next override for a call, or null; list entries are used up. */
export function takeOverride(scenario, method, pathname) {
  const entry = scenario.overrides?.[`${method} ${pathname}`];
  if (entry === undefined) return null;
  if (!Array.isArray(entry)) return asAnswer(entry);
  return entry.length > 0 ? asAnswer(entry.shift()) : null;
}

function asAnswer(entry) {
  return typeof entry === 'number' ? { status: entry } : entry;
}

/** The content-disposition header of an attachment, or null for none. */
export function dispositionOf(attachment) {
  if (attachment.contentDisposition !== undefined) return attachment.contentDisposition;
  return attachment.filename ? `attachment; filename="${attachment.filename}"` : null;
}

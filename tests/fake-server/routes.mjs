// The web service's answers to the calls the program makes.
import { zipOf } from './archive.mjs';
import { bytesOf, dispositionOf } from './scenario.mjs';

const routes = [
  { method: 'GET', pattern: ['api', 'helper', 'ping'], answer: ping },
  { method: 'GET', pattern: ['api', 'attachment', ':id', 'edit'], answer: download },
  { method: 'PUT', pattern: ['api', 'attachment', ':id', 'replace'], answer: replace },
  { method: 'PUT', pattern: ['api', 'attachment', ':id', 'helperunlock'], answer: unlock },
  { method: 'GET', pattern: ['api', 'attachment', 'helper-zip', ':coll', ':ref'], answer: archive },
];

/**
 * The answer ({ status, headers?, body? }) of the web service to one recorded call.
 * `call` is the request record plus `segments`, the decoded path segments.
 */
export async function answerCall(call, scenario, baseDir) {
  if (call.segments[0] !== 'api') return { status: 404 };
  if (!hasKey(call.headers, scenario.apiKey)) return { status: 401 };
  const matching = routes.filter((route) => matchPattern(route.pattern, call.segments));
  if (matching.length === 0) return { status: 404 };
  const route = matching.find((candidate) => candidate.method === call.method);
  if (!route) return { status: 405 };
  return route.answer(matchPattern(route.pattern, call.segments), call, scenario, baseDir);
}

function hasKey(headers, apiKey) {
  return typeof apiKey === 'string' && apiKey !== '' && headers.authorization === `Bearer ${apiKey}`;
}

/** The captured parameters when `segments` fit `pattern`, else null. */
function matchPattern(pattern, segments) {
  if (pattern.length !== segments.length) return null;
  const params = {};
  for (const [i, part] of pattern.entries()) {
    if (part.startsWith(':')) params[part.slice(1)] = segments[i];
    else if (part !== segments[i]) return null;
  }
  return params;
}

function ping() {
  return { status: 200, headers: { 'content-type': 'application/json' }, body: '{"status":"ok"}' };
}

async function download({ id }, call, scenario, baseDir) {
  const attachment = scenario.attachments?.[id];
  if (!attachment) return { status: 404 };
  const headers = {};
  const disposition = dispositionOf(attachment);
  if (disposition != null) headers['content-disposition'] = disposition;
  if (attachment.contentType != null) headers['content-type'] = attachment.contentType;
  return { status: 200, headers, body: await bytesOf(attachment, baseDir) };
}

function replace({ id }, call, scenario) {
  const attachment = scenario.attachments?.[id];
  if (!attachment) return { status: 404 };
  const upload = call.uploads.find((part) => part.field === 'file');
  if (!upload) return { status: 400, body: 'expected a multipart form with a part "file"' };
  // Later downloads get the new version, as from the real service.
  attachment.bytes = upload.bytes;
  return { status: 204 };
}

function unlock({ id }, call, scenario) {
  return { status: scenario.attachments?.[id] ? 204 : 404 };
}

async function archive({ coll, ref }, call, scenario, baseDir) {
  const entry = scenario.archives?.[`${coll}/${ref}`];
  if (!entry) return { status: 204 };
  const body = entry.files ? await zipOf(entry.files, baseDir) : await bytesOf(entry, baseDir);
  return { status: 200, headers: { 'content-type': 'application/zip' }, body };
}

// Parses a whole multipart/form-data body with busboy.
import busboy from 'busboy';

/** Resolves to { fields: [{ name, value }], uploads: [{ field, filename, mimeType, bytes }] }. */
export function parseMultipart(headers, body) {
  return new Promise((resolve, reject) => {
    const fields = [];
    const uploads = [];
    const pending = [];
    // Keep the client's file name as sent: no path stripping, UTF-8 like the web's form encoder.
    const parser = busboy({ headers, preservePath: true, defParamCharset: 'utf8' });
    parser.on('field', (name, value) => fields.push({ name, value }));
    parser.on('file', (field, stream, info) => {
      const upload = { field, filename: info.filename, mimeType: info.mimeType, bytes: null };
      uploads.push(upload);
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      pending.push(new Promise((done) => stream.on('end', () => {
        upload.bytes = Buffer.concat(chunks);
        done();
      })));
    });
    parser.on('error', reject);
    parser.on('close', () => Promise.all(pending).then(() => resolve({ fields, uploads })));
    parser.end(body);
  });
}

export function isMultipart(headers) {
  return /^multipart\/form-data\b/i.test(headers['content-type'] ?? '');
}

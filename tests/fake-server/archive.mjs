// Builds the archive of a record's attachments from a list of files.
import yazl from 'yazl';
import { bytesOf } from './scenario.mjs';

/** A ZIP of `files` ({ name, …body }); a name ending in "/" is a folder entry. */
export async function zipOf(files, baseDir) {
  const zip = new yazl.ZipFile();
  for (const file of files) {
    if (file.name.endsWith('/')) zip.addEmptyDirectory(file.name);
    else zip.addBuffer(await bytesOf(file, baseDir), file.name);
  }
  zip.end();
  const chunks = [];
  for await (const chunk of zip.outputStream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

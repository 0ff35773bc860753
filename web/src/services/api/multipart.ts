// A multipart/form-data body of one file part (RFC 7578), encoded here: WebKitGTK cannot read a
// form that holds a Blob back into bytes ("Unable to read form data blob"), so the web view's own
// encoder is of no use for an upload that goes through the shell.

const encoder = new TextEncoder()

/** As the HTML form encoder escapes names: quotes and line breaks become percent escapes. */
function escapeName(name: string): string {
  return name.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22')
}

function randomBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  return `----TolvaHelperBoundary${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  const first = needle[0] ?? 0
  for (let i = haystack.indexOf(first); i !== -1; i = haystack.indexOf(first, i + 1)) {
    if (i + needle.length > haystack.length) return false
    let j = 1
    while (j < needle.length && haystack[i + j] === needle[j]) j++
    if (j === needle.length) return true
  }
  return false
}

export function encodeFilePart(
  field: string,
  bytes: Uint8Array,
  fileName: string,
  mimeType: string,
): { body: Uint8Array[]; contentType: string } {
  let boundary = randomBoundary()
  while (contains(bytes, encoder.encode(boundary))) boundary = randomBoundary()
  const type = mimeType.replace(/[\r\n]/g, '')
  const head = encoder.encode(
    `--${boundary}\r\n` +
      `Content-Disposition: form-data; name="${escapeName(field)}"; filename="${escapeName(fileName)}"\r\n` +
      `Content-Type: ${type}\r\n\r\n`,
  )
  const tail = encoder.encode(`\r\n--${boundary}--\r\n`)
  // In parts: the bridge joins them into its message, so the file's bytes are copied once.
  return { body: [head, bytes, tail], contentType: `multipart/form-data; boundary=${boundary}` }
}

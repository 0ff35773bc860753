// A small web service behind the fake HTTP facility: attachments by id, the bearer key checked on
// every call, uploads parsed by the runtime's own multipart parser, and failures scripted per call.
import type { FakeRequest, FakeResponse, FakeServer } from './fakeShell'

export interface Attachment {
  readonly body: string | Uint8Array
  readonly headers?: [string, string][]
}

export interface Upload {
  readonly attachmentId: string
  readonly contentType: string
  /** The names of all parts of the form, in order. */
  readonly parts: string[]
  readonly fileName: string
  readonly fileType: string
  readonly bytes: Uint8Array
}

export interface WebService {
  readonly server: FakeServer
  readonly attachments: Map<string, Attachment>
  readonly uploads: Upload[]
  readonly unlocked: string[]
  /** The next request to `path` (below the host, e.g. "/api/helper/ping") gets `response`. */
  failNext(path: string, response: FakeResponse): void
}

function header(request: FakeRequest, name: string): string | undefined {
  return request.headers.find(([key]) => key.toLowerCase() === name)?.[1]
}

async function parseUpload(attachmentId: string, request: FakeRequest): Promise<Upload> {
  const contentType = header(request, 'content-type') ?? ''
  const body = request.body ?? new Uint8Array()
  const form = await new Response(body as Uint8Array<ArrayBuffer>, { headers: { 'content-type': contentType } }).formData()
  const file = form.get('file')
  if (!(file instanceof Blob)) throw new Error('the form has no file part')
  return {
    attachmentId,
    contentType,
    parts: [...form.keys()],
    fileName: (file as File).name,
    fileType: file.type,
    bytes: new Uint8Array(await file.arrayBuffer()),
  }
}

export function webService(apiKey: string): WebService {
  const attachments = new Map<string, Attachment>()
  const uploads: Upload[] = []
  const unlocked: string[] = []
  const failures = new Map<string, FakeResponse>()

  async function route(request: FakeRequest, path: string): Promise<FakeResponse> {
    const match = /^\/api\/attachment\/([^/]+)\/(edit|replace|helperunlock)$/.exec(path)
    if (request.method === 'GET' && path === '/api/helper/ping') return { status: 200, body: '{"ok":true}' }
    if (!match) return { status: 404, body: 'no such endpoint' }
    const [, encodedId = '', action] = match
    const id = decodeURIComponent(encodedId)
    const attachment = attachments.get(id)
    if (!attachment) return { status: 404 }
    if (request.method === 'GET' && action === 'edit') {
      return { status: 200, body: attachment.body, ...(attachment.headers ? { headers: attachment.headers } : {}) }
    }
    if (request.method === 'PUT' && action === 'replace') {
      uploads.push(await parseUpload(id, request))
      return { status: 200, body: '{"replaced":true}' }
    }
    if (request.method === 'PUT' && action === 'helperunlock') {
      unlocked.push(id)
      return { status: 204 }
    }
    return { status: 405, body: 'method not allowed' }
  }

  const server: FakeServer = async (request) => {
    const path = new URL(request.url).pathname
    const failure = failures.get(path)
    if (failure) {
      failures.delete(path)
      return failure
    }
    if (header(request, 'authorization') !== `Bearer ${apiKey}`) return { status: 401, body: '{"error":"invalid api key"}' }
    return route(request, path)
  }

  return {
    server,
    attachments,
    uploads,
    unlocked,
    failNext: (path, response) => failures.set(path, response),
  }
}

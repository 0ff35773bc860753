// @vitest-environment node
// Without a DOM the form encoder of the upload and the parser of the stand-in web service are the
// runtime's own, one platform on both ends, as in the web view.
import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  AppError,
  AppErrorCode,
  baseUrl,
  downloadForEdit,
  filenameFromDisposition,
  getErrorMessage,
  isLocalHost,
  pingServer,
  replaceAttachment,
  unlockAttachment,
} from '../src/services/api'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { webService, type WebService } from './support/webService'

const KEY = 'tk_live_5f1c9a7e2b'
const HOST = 'app.tolva.io'
const bytes = (text: string) => new TextEncoder().encode(text)

let shell: FakeShell
let service: WebService

beforeEach(() => {
  vi.stubGlobal('window', globalThis)
  shell = installFakeShell()
  service = webService(KEY)
  shell.http.server = service.server
})

/** The log records written so far as "LEVEL message". */
function records(): string[] {
  return shell.log.lines.map((line) => line.replace(/^\[[^\]]*\]\[[^\]]*\]\[([A-Z]+)\]\[[^\]]*\] /, '$1 '))
}

async function failure(call: Promise<unknown>): Promise<AppError> {
  const error: unknown = await call.then(
    () => undefined,
    (reason: unknown) => reason,
  )
  expect(error).toBeInstanceOf(AppError)
  return error as AppError
}

describe('baseUrl', () => {
  it.each([
    ['localhost:8080', 'http://localhost:8080'],
    ['127.0.0.1', 'http://127.0.0.1'],
    // A server on the local network gets https: the key would travel in the clear on the network.
    ['192.168.1.20', 'https://192.168.1.20'],
    ['192.168.999.1:3000', 'https://192.168.999.1:3000'],
    ['10.0.0.5:8443', 'https://10.0.0.5:8443'],
    ['10.999.255.0', 'https://10.999.255.0'],
    ['192.168.0.999:1', 'https://192.168.0.999:1'],
    ['http://192.168.77.1:8080', 'https://192.168.77.1:8080'],
    ['http://10.0.0.5', 'https://10.0.0.5'],
    ['app.tolva.io', 'https://app.tolva.io'],
    ['eu-1.Staging.tolva.io', 'https://eu-1.Staging.tolva.io'],
    ['https://localhost:3000', 'https://localhost:3000'],
    ['http://127.0.0.1:9', 'http://127.0.0.1:9'],
    ['https://staging.tolva.io', 'https://staging.tolva.io'],
    // The key would travel in the clear to a server off the local network.
    ['http://app.tolva.io', 'https://app.tolva.io'],
  ])('%s gives %s', (host, url) => {
    expect(baseUrl(host)).toBe(url)
  })

  it.each([
    ['tolva.io', 'tolva.io'],
    ['app.tolva.io:443', 'app.tolva.io:443'],
    ['localhost/api', 'localhost/api'],
    ['localhost:', 'localhost:'],
    ['evil.example/x.tolva.io', 'evil.example/x.tolva.io'],
    ['app.tolva.io.evil.example', 'app.tolva.io.evil.example'],
    ['user@app.tolva.io', 'user@app.tolva.io'],
    ['app.tolva.io\n', 'app.tolva.io\n'],
    ['10.0.0:80', '10.0.0:80'],
    ['10.1.2.3.4', '10.1.2.3.4'],
    ['10.1000.0.1', '10.1000.0.1'],
    ['10.0.0.1234:80', '10.0.0.1234:80'],
    ['10..0.1', '10..0.1'],
    ['192.168.1', '192.168.1'],
    ['192.168.1.2.3', '192.168.1.2.3'],
    ['192.168.1000.1', '192.168.1000.1'],
    ['192.168.1.2000', '192.168.1.2000'],
    ['192.168.a.1', '192.168.a.1'],
    ['172.16.0.1', '172.16.0.1'],
    ['https://', 'https://'],
    ['http://evil.example', 'evil.example'],
    ['HTTPS://app.tolva.io', 'HTTPS://app.tolva.io'],
    ['', ''],
  ])('refuses %j, naming %j', (host, named) => {
    let error: unknown
    try {
      baseUrl(host)
    } catch (caught) {
      error = caught
    }
    expect(error).toBeInstanceOf(AppError)
    expect(error).toMatchObject({ code: AppErrorCode.NETWORK_ERROR, userMessage: `Host not allowed: ${named}` })
  })

  it.each([
    ['localhost', true],
    ['localhost:5173', true],
    ['127.0.0.1:80', true],
    ['127.0.0.2', true],
    ['[::1]', true],
    ['[::1]:8080', true],
    ['192.168.0.1', false],
    ['10.1.2.3:8080', false],
    ['app.tolva.io', false],
    ['localhost.tolva.io', false],
    ['127.0.0.1.evil.example', false],
    ['[::2]', false],
  ])('isLocalHost(%s) is %s', (host, local) => {
    expect(isLocalHost(host)).toBe(local)
  })
})

describe('filenameFromDisposition', () => {
  it.each([
    [undefined, 'download'],
    [null, 'download'],
    ['', 'download'],
    ['inline', 'download'],
    ['attachment; filename="Offer Q1.docx"', 'Offer Q1.docx'],
    ['attachment; filename="  spaced.xlsx  "', 'spaced.xlsx'],
    ['attachment; filename=plain.txt; size=3', 'plain.txt'],
    ['attachment;filename=last.pdf', 'last.pdf'],
    ['attachment; filename="a%20b.docx"', 'a%20b.docx'],
    ['attachment; FILENAME="upper.docx"', 'download'],
    ["attachment; filename*=UTF-8''na%C3%AFve.docx", 'download'],
    ["attachment; filename*=UTF-8''ext.docx; filename=\"plain.docx\"", 'plain.docx'],
    ['attachment; filename=""; filename="second.docx"', 'second.docx'],
    ['attachment; filename="   "', 'download'],
    ['attachment; filename="first\nsecond"', 'first'],
  ])('%j gives %j', (header, name) => {
    expect(filenameFromDisposition(header)).toBe(name)
  })
})

describe('downloadForEdit', () => {
  it('sends the key and the identification headers and returns the file with its name and type', async () => {
    const content = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0xff, 0x00, 0x7f])
    service.attachments.set('att/7 a', {
      body: content,
      headers: [
        ['Content-Type', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document; charset=binary'],
        ['Content-Disposition', 'attachment; filename="Valuation 12.docx"'],
      ],
    })
    const file = await downloadForEdit(HOST, KEY, 'att/7 a')

    expect(file).toEqual({
      data: content,
      filename: 'Valuation 12.docx',
      mimetype: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document; charset=binary',
    })
    const [request] = shell.http.requests
    expect(request?.method).toBe('GET')
    expect(request?.url).toBe('https://app.tolva.io/api/attachment/att%2F7%20a/edit')
    expect(request?.headers).toEqual([
      ['authorization', `Bearer ${KEY}`],
      ['x-tolva-app-id', 'tolva-helper'],
      ['x-tolva-app-version', '2.0.0'],
    ])
    expect(records()).toEqual(['DEBUG GET https://app.tolva.io/api/attachment/att%2F7%20a/edit'])
    expect(shell.resources.size).toBe(0)
  })

  it('falls back to "download" and "application/octet-stream" without those headers', async () => {
    service.attachments.set('9', { body: 'x' })
    expect(await downloadForEdit('localhost:4010', KEY, '9')).toMatchObject({
      filename: 'download',
      mimetype: 'application/octet-stream',
    })
    expect(shell.http.requests[0]?.url).toBe('http://localhost:4010/api/attachment/9/edit')
  })

  it('passes the facility\'s text on when no answer comes', async () => {
    shell.http.server = () => {
      throw 'error sending request for url (https://app.tolva.io/api/attachment/1/edit): Connection refused'
    }
    await expect(downloadForEdit(HOST, KEY, '1')).rejects.toBe(
      'error sending request for url (https://app.tolva.io/api/attachment/1/edit): Connection refused',
    )
  })

  it('sends nothing to a host off the allow-list', async () => {
    const error = await failure(downloadForEdit('evil.example', KEY, '1'))
    expect(error.userMessage).toBe('Host not allowed: evil.example')
    expect(shell.http.requests).toEqual([])
  })
})

describe('replaceAttachment', () => {
  it('uploads one multipart part "file" with the bytes, name and type', async () => {
    service.attachments.set('42', { body: 'old' })
    const content = new Uint8Array(70_000).map((_, index) => (index * 7) % 256)
    await replaceAttachment(HOST, KEY, '42', content, 'Offre é 2.docx', 'application/msword')

    const [upload] = service.uploads
    expect(upload?.parts).toEqual(['file'])
    expect(upload).toMatchObject({ attachmentId: '42', fileName: 'Offre é 2.docx', fileType: 'application/msword' })
    expect(upload?.bytes).toEqual(content)
    expect(upload?.contentType).toMatch(/^multipart\/form-data; boundary=\S+$/)
    const request = shell.http.requests[0]
    expect([request?.method, request?.url]).toEqual(['PUT', 'https://app.tolva.io/api/attachment/42/replace'])
    expect(request?.headers.slice(0, 3)).toEqual([
      ['authorization', `Bearer ${KEY}`],
      ['x-tolva-app-id', 'tolva-helper'],
      ['x-tolva-app-version', '2.0.0'],
    ])
    expect(records()).toEqual(['DEBUG PUT https://app.tolva.io/api/attachment/42/replace'])
    await flushPromises()
    expect(shell.resources.size).toBe(0)
  })

  it('escapes a double quote and line breaks in the file name, and the parser reads the name back', async () => {
    service.attachments.set('42', { body: 'old' })
    const name = 'say "hi"\r\nnow.txt'
    await replaceAttachment(HOST, KEY, '42', bytes('new'), name, 'text/plain')
    const body = new TextDecoder().decode(shell.http.requests[0]?.body)
    const headLines = body.split('\r\n\r\n')[0]?.split('\r\n') ?? []
    expect(headLines.slice(1)).toEqual([
      'Content-Disposition: form-data; name="file"; filename="say %22hi%22%0D%0Anow.txt"',
      'Content-Type: text/plain',
    ])
    expect(service.uploads.map((upload) => [upload.parts, upload.fileName, new TextDecoder().decode(upload.bytes)])).toEqual([
      [['file'], name, 'new'],
    ])
  })

  it('names the type application/octet-stream when none is given', async () => {
    service.attachments.set('42', { body: 'old' })
    await replaceAttachment(HOST, KEY, '42', bytes('new'), 'notes.bin', '')
    expect(service.uploads[0]?.fileType).toBe('application/octet-stream')
  })
})

describe('unlockAttachment', () => {
  it('sends a PUT without a body', async () => {
    service.attachments.set('5', { body: '' })
    await unlockAttachment('192.168.1.4:8000', KEY, '5')
    expect(service.unlocked).toEqual(['5'])
    const request = shell.http.requests[0]
    expect([request?.method, request?.url, request?.body]).toEqual([
      'PUT',
      'https://192.168.1.4:8000/api/attachment/5/helperunlock',
      undefined,
    ])
    expect(records()).toEqual(['DEBUG PUT https://192.168.1.4:8000/api/attachment/5/helperunlock'])
  })
})

describe('failed responses', () => {
  const calls = {
    download: () => downloadForEdit(HOST, KEY, '1'),
    upload: () => replaceAttachment(HOST, KEY, '1', bytes('x'), 'x.txt', 'text/plain'),
    unlock: () => unlockAttachment(HOST, KEY, '1'),
  }
  const paths = {
    download: '/api/attachment/1/edit',
    upload: '/api/attachment/1/replace',
    unlock: '/api/attachment/1/helperunlock',
  }

  it.each([
    ['download', 401, '', AppErrorCode.AUTH_MISSING, 'Authentication failed — check your API key', '401 Unauthorized'],
    ['unlock', 403, 'locked by someone else', AppErrorCode.AUTH_MISSING, 'Authentication failed — check your API key', 'locked by someone else'],
    ['upload', 404, '', AppErrorCode.FILE_NOT_FOUND, 'File not found on server', '404 Not Found'],
    ['download', 404, 'no attachment 1', AppErrorCode.FILE_NOT_FOUND, 'File not found on server', 'no attachment 1'],
    ['upload', 500, '', AppErrorCode.UPLOAD_FAILED, '500 Internal Server Error', '500 Internal Server Error'],
    ['download', 502, 'upstream down', AppErrorCode.DOWNLOAD_FAILED, 'upstream down', 'upstream down'],
    ['unlock', 409, '{"error":"not locked"}', AppErrorCode.UNLOCK_FAILED, '{"error":"not locked"}', '{"error":"not locked"}'],
    ['unlock', 302, '', AppErrorCode.UNLOCK_FAILED, '302 Found', '302 Found'],
  ] as const)('%s answered %i %j raises %s', async (kind, status, body, code, message, text) => {
    service.attachments.set('1', { body: 'x' })
    service.failNext(paths[kind], { status, body })
    const error = await failure(calls[kind]())
    expect(error).toMatchObject({ name: 'AppError', code, userMessage: message, message, cause: text })
    expect(records().filter((record) => record.startsWith('WARN'))).toEqual([`WARN API error (${kind}): ${text}`])
  })

  it('treats a wrong key as an authentication failure', async () => {
    service.attachments.set('1', { body: 'x' })
    const error = await failure(downloadForEdit(HOST, 'tk_live_wrong', '1'))
    expect(error.code).toBe(AppErrorCode.AUTH_MISSING)
  })
})

describe('pingServer', () => {
  it.each([
    [200, 'ok'],
    [204, 'ok'],
    [401, 'auth'],
    [403, 'auth'],
    [404, 'unreachable'],
    [500, 'unreachable'],
    [301, 'unreachable'],
  ] as const)('an answer of %i gives %s', async (status, result) => {
    service.failNext('/api/helper/ping', { status, body: 'ignored' })
    expect(await pingServer(HOST, KEY)).toBe(result)
    expect(shell.http.requests[0]?.url).toBe('https://app.tolva.io/api/helper/ping')
    await flushPromises()
    expect(shell.resources.size).toBe(0)
  })

  it('answers auth for a wrong key and ok for the right one, logging nothing', async () => {
    expect(await pingServer(HOST, 'tk_live_wrong')).toBe('auth')
    expect(await pingServer(HOST, KEY)).toBe('ok')
    expect(shell.log.lines).toEqual([])
  })

  it('gives unreachable without an answer, and for a host off the allow-list without a request', async () => {
    shell.http.server = () => {
      throw 'error sending request: Connection refused'
    }
    expect(await pingServer('localhost:1', KEY)).toBe('unreachable')
    expect(await pingServer('tolva.io', KEY)).toBe('unreachable')
    expect(shell.http.requests.map((request) => request.url)).toEqual(['http://localhost:1/api/helper/ping'])
  })
})

describe('the API key in log records', () => {
  it('never appears, whatever the calls give', async () => {
    service.attachments.set('1', { body: 'x' })
    await downloadForEdit(HOST, KEY, '1')
    await replaceAttachment(HOST, KEY, '1', bytes('y'), 'y.txt', 'text/plain')
    await unlockAttachment(HOST, KEY, '1')
    await pingServer(HOST, KEY)
    for (const path of ['/api/attachment/1/edit', '/api/attachment/1/replace', '/api/attachment/1/helperunlock']) {
      service.failNext(path, { status: 500 })
    }
    await downloadForEdit(HOST, KEY, '1').catch(() => undefined)
    await replaceAttachment(HOST, KEY, '1', bytes('y'), 'y.txt', 'text/plain').catch(() => undefined)
    await unlockAttachment(HOST, KEY, '1').catch(() => undefined)
    await downloadForEdit(HOST, `${KEY}x`, '1').catch(() => undefined)

    expect(shell.log.lines.length).toBeGreaterThan(0)
    expect(shell.log.lines.filter((line) => line.includes(KEY))).toEqual([])
  })
})

describe('getErrorMessage', () => {
  it.each([
    ['an AppError', new AppError(AppErrorCode.FILE_NOT_FOUND, 'File not found on server', '404 Not Found'), 'File not found on server'],
    ['an Error', new Error('disk full'), 'disk full'],
    ['a native failure text', 'failed to open file /x: No such file or directory (os error 2)', 'failed to open file /x: No such file or directory (os error 2)'],
    ['an object with a message', { message: 'from elsewhere' }, 'from elsewhere'],
    ['a number', 42, '42'],
  ])('gives the text of %s', (_, error, text) => {
    expect(getErrorMessage(error)).toBe(text)
  })
})

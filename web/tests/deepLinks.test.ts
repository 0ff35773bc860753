// Edit-link intake: parsing, one batch at a time with the window brought forward once, and the
// held batch and later batches each handled exactly once, whatever order they cross the bridge in.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import {
  handleDeepLinkBatch,
  hasColdStartDeepLink,
  listenForDeepLinks,
  parseDeepLink,
  type EditRequest,
} from '../src/services/deepLinks'
import { runStartup } from '../src/startup'
import { useAppStore } from '../src/stores/app'
import { useFilesStore } from '../src/stores/files'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { records } from './support/filesFixtures'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
})

const link = (query: string) => `tolvahelper://edit?${query}`

describe('parseDeepLink', () => {
  it.each([
    ['id and host only', 'id=42&host=app.tolva.io', { host: 'app.tolva.io', coll: 'company', ref: '42', id: '42', mode: 'attachment' }],
    [
      'every key',
      'id=7&host=localhost:8080&coll=jobs&ref=4711&mode=report&address=1%20Main%20St',
      { host: 'localhost:8080', coll: 'jobs', ref: '4711', id: '7', mode: 'report', address: '1 Main St' },
    ],
    ['an empty coll and address', 'id=7&host=h&coll=&address=', { host: 'h', coll: 'company', ref: '7', id: '7', mode: 'attachment' }],
    ['a repeated id', 'id=first&id=second&host=h', { host: 'h', coll: 'company', ref: 'first', id: 'first', mode: 'attachment' }],
    [
      '"+" and UTF-8 escapes',
      'id=1&host=h&address=12+Stra%C3%9Fe+Nord',
      { host: 'h', coll: 'company', ref: '1', id: '1', mode: 'attachment', address: '12 Straße Nord' },
    ],
  ])('reads %s', (_, query, request) => {
    expect(parseDeepLink(link(query))).toEqual(request)
  })

  it('takes a link of another scheme like an edit link', () => {
    expect(parseDeepLink('https://example.org/any/path?host=h&id=9')?.id).toBe('9')
  })

  it.each([
    ['not a URL', 'edit?id=1&host=h'],
    ['no id', link('host=h')],
    ['an empty id', link('id=&host=h')],
    ['no host', link('id=1')],
    ['an empty host', link('id=1&host=')],
    ['an id of "."', link('id=.&host=h')],
    ['an id of ".."', link('id=..&host=h')],
    ['an escaped id of ".."', link('id=%2E%2E&host=h')],
    ['a line break in the id', link('id=7%0A%5B2025-01-01%5D%5B00:00:00%5D%5BERROR%5D%5Bhelper%5D+FORGED+LINE&host=h')],
    ['a carriage return in the ref', link('id=7&host=h&ref=J-1%0D')],
    ['an escape character in the collection', link('id=7&host=h&coll=jobs%1B%5B2J')],
    ['a line break in the host', link('id=7&host=h%0Ax')],
    ['a C1 control in the id', link('id=7%C2%85&host=h')],
    ['a raw line break in the text', `${link('id=7&host=h')}\nFORGED`],
    ['a raw tab inside the text', link('id=7\t8&host=h')],
  ])('gives nothing for %s', (_, url) => {
    expect(parseDeepLink(url)).toBeUndefined()
  })
})

function recorder() {
  const handled: string[] = []
  const handler = async (request: EditRequest) => {
    handled.push(request.id)
    await flushPromises()
  }
  return { handled, handler }
}

describe('handleDeepLinkBatch', () => {
  it('shows and focuses the window once, then hands the links over in order, skipping bad ones', async () => {
    const { handled, handler } = recorder()
    const bad = 'tolvahelper://edit?host=h'
    await handleDeepLinkBatch([link('id=a&host=h'), bad, link('id=c&host=h')], handler)
    expect(shell.windows.requests).toEqual(['show', 'set-focus'])
    expect(handled).toEqual(['a', 'c'])
    expect(records(shell)).toEqual([
      `INFO Deep link received: ${link('id=a&host=h')}`,
      `INFO Deep link received: ${bad}`,
      `WARN Could not parse deep link: ${bad}`,
      `INFO Deep link received: ${link('id=c&host=h')}`,
    ])
  })

  it('logs a link with its control characters escaped, each record one line', async () => {
    const { handled, handler } = recorder()
    const forged = link('host=h&id=7\n[2025-01-01][00:00:00][ERROR][helper] FORGED LINE\r\u001b\u0085')
    await handleDeepLinkBatch([forged], handler)
    expect(handled).toEqual([])
    const shown = link('host=h&id=7\\n[2025-01-01][00:00:00][ERROR][helper] FORGED LINE\\r\\u001b\\u0085')
    expect(records(shell)).toEqual([`INFO Deep link received: ${shown}`, `WARN Could not parse deep link: ${shown}`])
    expect(shell.log.lines.every((line) => !/[\n\r]/.test(line))).toBe(true)
  })

  it('waits for each request before the next', async () => {
    const order: string[] = []
    let finishFirst = () => {}
    const handler = (request: EditRequest) => {
      order.push(`start ${request.id}`)
      if (request.id !== 'a') return Promise.resolve()
      return new Promise<void>((resolve) => (finishFirst = () => (order.push('end a'), resolve())))
    }
    const done = handleDeepLinkBatch([link('id=a&host=h'), link('id=b&host=h')], handler)
    await flushPromises()
    expect(order).toEqual(['start a'])
    finishFirst()
    await done
    expect(order).toEqual(['start a', 'end a', 'start b'])
  })
})

describe('listenForDeepLinks', () => {
  it('knows whether links wait at start', async () => {
    expect(await hasColdStartDeepLink()).toBe(false)
    shell.deepLinks.current = []
    expect(await hasColdStartDeepLink()).toBe(false)
    shell.deepLinks.current = [link('id=1&host=h')]
    expect(await hasColdStartDeepLink()).toBe(true)
  })

  it('handles the held batch before it resolves, and later batches as they come', async () => {
    shell.deepLinks.current = [link('id=held&host=h')]
    const { handled, handler } = recorder()
    await listenForDeepLinks(handler)
    expect(handled).toEqual(['held'])
    shell.deepLinks.open([link('id=later&host=h')])
    await flushPromises()
    expect(handled).toEqual(['held', 'later'])
  })

  it('loses no link opened while the subscription is being made', async () => {
    const { handled, handler } = recorder()
    const release = shell.hold('event:listen')
    const listening = listenForDeepLinks(handler)
    await flushPromises()
    shell.deepLinks.open([link('id=early&host=h')])
    release()
    await listening
    expect(handled).toEqual(['early'])
  })

  it('handles a batch once when it arrives after the subscription but before the read', async () => {
    const { handled, handler } = recorder()
    const release = shell.hold('deep-link:get-current')
    const listening = listenForDeepLinks(handler)
    await flushPromises()
    // The facility holds the batch and announces it while the held list is being read.
    shell.deepLinks.open([link('id=raced&host=h')])
    release()
    await listening
    await flushPromises()
    expect(handled).toEqual(['raced'])
  })

  it('keeps every batch that arrives while the held one is handled, and starts them afterwards', async () => {
    shell.deepLinks.current = [link('id=held&host=h')]
    const handled: string[] = []
    let finishHeld = () => {}
    const handler = (request: EditRequest) => {
      handled.push(request.id)
      return request.id === 'held' ? new Promise<void>((resolve) => (finishHeld = resolve)) : Promise.resolve()
    }
    const listening = listenForDeepLinks(handler)
    await flushPromises()
    shell.deepLinks.open([link('id=one&host=h')])
    shell.deepLinks.open([link('id=two&host=h')])
    await flushPromises()
    expect(handled).toEqual(['held'])
    finishHeld()
    await listening
    await flushPromises()
    expect(handled).toEqual(['held', 'one', 'two'])
  })

  it('fails without a subscription when the held batch fails', async () => {
    shell.deepLinks.current = [link('id=held&host=h')]
    const handled: string[] = []
    const handler = (request: EditRequest) => {
      handled.push(request.id)
      return request.id === 'held' ? Promise.reject(new Error('disk full')) : Promise.resolve()
    }
    await expect(listenForDeepLinks(handler)).rejects.toThrow('disk full')
    expect(shell.events.count('deep-link://new-url')).toBe(0)
    shell.deepLinks.open([link('id=later&host=h')])
    await flushPromises()
    expect(handled).toEqual(['held'])
  })
})

describe('start-up with edit links', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('handles a waiting link before the listener is reported, then cleans up', async () => {
    // Without an API key the request ends at its dialog, which is enough to see it handled.
    shell.deepLinks.current = [link('id=held&host=h')]
    shell.dialogs.answer()
    await runStartup({ markReady: () => undefined })
    expect(records(shell).slice(2)).toEqual([
      'INFO Skipping update check — handling cold-start deep link',
      `INFO Deep link received: ${link('id=held&host=h')}`,
      'INFO Edit request received: company/held (held)',
      'WARN Edit request rejected: no API key configured',
      'ERROR No API key set. Please configure your API key in Settings.',
      'INFO Deep link listener started',
      'INFO Startup cleanup complete',
    ])
    expect(shell.events.count('deep-link://new-url')).toBe(1)
  })

  it('reports a cold-start download that fails in transfer as a failed download, then goes on', async () => {
    const host = '127.0.0.1:8001'
    const stalled = `error sending request for url (http://${host}/api/attachment/held/edit): Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds`
    await useAppStore().setAuthToken('tk_live_5f1c9a7e2b')
    setActivePinia(createPinia())
    shell.stores.seed('settings.json', { serverMode: 'custom', customApiHost: host })
    shell.http.server = () => {
      throw stalled
    }
    shell.deepLinks.current = [link(`id=held&host=${host}`)]
    shell.dialogs.answer()
    await runStartup({ markReady: () => undefined })
    const logged = records(shell)
    expect(logged.indexOf(`ERROR Download failed for held: ${stalled}`)).toBeLessThan(logged.indexOf('INFO Deep link listener started'))
    expect(logged.at(-1)).toBe('INFO Startup cleanup complete')
    expect(shell.dialogs.shown.map((dialog) => dialog.message)).toEqual([stalled])
    expect(useFilesStore().files.map((file) => [file.status, file.error])).toEqual([['error', stalled]])
  })

  it('runs no clean-up with a threshold of 0', async () => {
    shell.stores.seed('settings.json', { cleanupThresholdDays: 0 })
    await runStartup({ markReady: () => undefined })
    expect(records(shell).at(-1)).toBe('INFO Deep link listener started')
  })
})

// The Home page over the real store `files` and the fake shell: header counts, the three bodies,
// the record cards with their states, buttons, menu and confirmations.
import { flushPromises, type DOMWrapper, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { VTooltip } from 'vuetify/components'
import { relativeTime } from '../src/components/home/entryState'
import type { CheckedOutFile } from '../src/services/files/types'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { DOCX, editing, entry, JOB_EDITING, JOB_FOLDER, LOCAL } from './support/filesFixtures'
import { mountHome, squeezed } from './support/homePage'

const CHECKED_OUT_AT = '2025-01-31T03:05:09.123Z'
const NOW = Date.parse(CHECKED_OUT_AT) + 5 * 60_000

let shell: FakeShell
let page: VueWrapper | undefined

beforeEach(() => {
  // The clean-up poll runs only when a test moves the clock: on a slow machine it would otherwise
  // clean up the pending entries a test is still looking at.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(NOW)
  shell = installFakeShell()
  // jsdom has no visual viewport; overlays (menus, tooltips) read it.
  vi.stubGlobal('visualViewport', null)
})

afterEach(() => {
  page?.unmount()
  page = undefined
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function home(entries: CheckedOutFile[], options: Parameters<typeof mountHome>[2] = {}) {
  const mounted = await mountHome(shell, entries, options)
  page = mounted.page
  return mounted
}

function report(fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  return editing('4711 Report.docx', { mode: 'report', mimetype: DOCX, ...fields })
}

function related(filename: string, fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  return entry({ isPrimary: false, attachmentId: '', filename, localPath: `${JOB_FOLDER}/Attachments/${filename}`, ...fields })
}

function cards(wrapper: VueWrapper): DOMWrapper<Element>[] {
  return wrapper.findAll('[data-testid="record-card"]')
}

type Found = Omit<DOMWrapper<Element>, 'exists'>

function iconOf(element: Found): string | undefined {
  return element.find('.v-icon').classes().find((name) => name.startsWith('mdi-'))
}

/** The theme colour a chip is drawn in, read from Vuetify's `text-{colour}` class. */
function chipColour(chip: Found): string | undefined {
  return chip.classes().find((name) => name.startsWith('text-'))?.slice('text-'.length)
}

function noticeTexts(notice: Found): string[] {
  return notice.findAll('.notice-title, .notice-text, .v-btn').map((part) => squeezed(part.text()))
}

function isDisabled(button: Found): boolean {
  return button.attributes('disabled') !== undefined
}

function isLoading(button: Found): boolean {
  return button.classes().includes('v-btn--loading')
}

async function openMenu(wrapper: VueWrapper, card = 0): Promise<string[]> {
  await cards(wrapper)[card]?.get('[data-testid="record-menu"]').trigger('click')
  await flushPromises()
  return menuItems().map((item) => squeezed(item.textContent))
}

// The menu opened last; one that was just closed may still be fading out.
function menuItems(): HTMLElement[] {
  const menus = [...document.querySelectorAll('.v-overlay--active .v-list')]
  return [...(menus.at(-1)?.querySelectorAll<HTMLElement>('.v-list-item') ?? [])]
}

async function chooseMenuItem(title: string): Promise<void> {
  const item = menuItems().find((element) => squeezed(element.textContent) === title)
  if (!item) throw new Error(`no menu item ${title}`)
  item.click()
  await flushPromises()
}

describe('header', () => {
  it.each([
    ['nothing', 'No files checked out', [], true],
    ['one file in one record', '1 file across 1 record', [editing('a.pdf')], true],
    [
      'two files in two records and a related file',
      '2 files across 2 records',
      [editing('a.pdf'), entry({ srcCollection: 'sales', srcRef: 'S9', filename: 'b.xlsx' }), related('c.jpg')],
      true,
    ],
    ['two files of one record, without a key', '2 files across 1 record', [report(), editing('plan.pdf')], false],
  ])('with %s reads "%s"', async (_, subtitle, entries, key) => {
    const { page } = await home(entries, { key })
    expect(page.get('.home-eyebrow').text()).toBe('Tolva Helper')
    expect(page.get('h1').text()).toBe('Currently editing')
    expect(squeezed(page.get('[data-testid="home-subtitle"]').text())).toBe(subtitle)
    expect(page.findAll('[data-testid="home-subtitle"] strong').map((bold) => bold.text())).toEqual(
      entries.length === 0 ? [] : subtitle.match(/\d+/g),
    )
  })
})

describe('body', () => {
  it('without a key shows the onboarding card, whatever is checked out, and leads to the key in Settings', async () => {
    const { page, router } = await home([report(), editing('plan.pdf')], { key: false })
    expect(cards(page)).toHaveLength(0)
    const onboarding = page.get('[data-testid="home-onboarding"]')
    expect(noticeTexts(onboarding)).toEqual([
      'Set up your API key',
      'To get started, add your Tolva API key in Settings. You can find it in "My Settings" in the Tolva web app.',
      'Go to Settings',
    ])
    expect(iconOf(onboarding)).toBe('mdi-key-outline')

    await page.get('[data-testid="go-to-settings"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/settings?highlight=api-key')
  })

  it('with a key and only related files shows the empty state', async () => {
    const { page } = await home([related('photo.jpg')])
    const empty = page.get('[data-testid="home-empty"]')
    expect(noticeTexts(empty)).toEqual(['Nothing checked out', 'Open a file from Tolva and it will appear here, ready to edit.'])
    expect(iconOf(empty)).toBe('mdi-file-document-edit-outline')
    expect(page.find('[data-testid="home-onboarding"]').exists()).toBe(false)
  })

  it('switches to the cards when the key arrives, one per record in list order', async () => {
    const sale = entry({ srcCollection: 'sales', srcRef: 'S9', filename: 'offer.pdf', address: '1 High St' })
    const { page, app } = await home([sale, report()], { key: false })
    await app.setAuthToken('tk_other_key_123')
    await flushPromises()
    expect(cards(page).map((card) => card.get('[data-testid="record-ref"]').text())).toEqual(['S9', '4711'])
    expect(cards(page).map((card) => squeezed(card.get('.heading-collection').text()))).toEqual(['Sales', 'Valuations'])
    expect(cards(page)[0]?.get('.heading-address').text()).toBe('1 High St')
    expect(cards(page)[1]?.find('.heading-address').exists()).toBe(false)
  })

  it.each([
    ['jobs', 'mdi-home-city-outline'],
    ['sales', 'mdi-tag-outline'],
    ['quotes', 'mdi-receipt-text-outline'],
    ['requests', 'mdi-inbox-arrow-down-outline'],
    ['company', 'mdi-domain'],
    ['templates', 'mdi-folder-outline'],
    ['projects', 'mdi-folder-outline'],
  ])('draws a record of %s with %s', async (srcCollection, icon) => {
    const { page } = await home([entry({ srcCollection, srcRef: 'job', filename: 'f.pdf' })])
    expect(iconOf(page.get('.heading-collection'))).toBe(icon)
  })
})

describe('report tile', () => {
  it('shows the name, the chip and the age of a ready report, with the edit and send back buttons enabled', async () => {
    const { page } = await home([report()])
    const tile = page.get('[data-testid="report-tile"]')
    expect(tile.get('.tile-label').text()).toBe('REPORT')
    expect(tile.get('[data-testid="report-name"]').text()).toBe('4711 Report.docx')
    expect(tile.findAll('.tile-meta > *').map((part) => squeezed(part.text()))).toEqual(['Ready to edit', '·', 'checked out 5m ago'])
    expect(iconOf(tile.get('.tile-icon'))).toBe('mdi-file-word')
    expect(iconOf(tile.get('[data-testid="status-chip"]'))).toBe('mdi-check-circle')
    expect(tile.classes()).toEqual(expect.arrayContaining(['tint-primary']))
    expect(isDisabled(page.get('[data-testid="report-send-back"]'))).toBe(false)
    expect(isDisabled(page.get('[data-testid="report-edit"]'))).toBe(false)
  })

  it('while downloading shows "Downloading…", no chip or age, pulses, and disables both buttons', async () => {
    const { page } = await home([report({ filename: '', localPath: '', status: 'downloading' })])
    const tile = page.get('[data-testid="report-tile"]')
    expect(tile.get('[data-testid="report-name"]').text()).toBe('Downloading…')
    expect(tile.find('[data-testid="status-chip"]').exists()).toBe(false)
    expect(tile.find('[data-testid="checked-out"]').exists()).toBe(false)
    expect(tile.classes()).toContain('busy')
    const edit = page.get('[data-testid="report-edit"]')
    expect([isDisabled(edit), isLoading(edit)]).toEqual([true, true])
    expect(isDisabled(page.get('[data-testid="report-send-back"]'))).toBe(true)
  })

  it('after a failed download shows the chip "Error", the error text, error tint and an enabled send back', async () => {
    const { page } = await home([report({ filename: '', localPath: '', status: 'error', error: 'File not found on server' })])
    const tile = page.get('[data-testid="report-tile"]')
    expect(tile.get('[data-testid="report-name"]').text()).toBe('Downloading…')
    expect(tile.get('[data-testid="status-chip"]').text()).toBe('Error')
    expect(tile.get('[data-testid="report-error"]').text()).toBe('File not found on server')
    expect(tile.classes()).toContain('tint-error')
    expect(isDisabled(page.get('[data-testid="report-send-back"]'))).toBe(false)
  })

  it('while its document is open shows "Editing" and disables send back until the lock file goes', async () => {
    const { page } = await home([report()], { lockFiles: [`${JOB_EDITING}/~$11 Report.docx`] })
    const chip = page.get('[data-testid="status-chip"]')
    expect([chip.text(), iconOf(chip)]).toEqual(['Editing', 'mdi-pencil-outline'])
    expect(isDisabled(page.get('[data-testid="report-send-back"]'))).toBe(true)
  })

  it('when pending clean-up shows its chip in warning tint and offers no send back', async () => {
    const { page } = await home([report({ status: 'pending-cleanup' })])
    const tile = page.get('[data-testid="report-tile"]')
    expect(tile.get('[data-testid="status-chip"]').text()).toBe('Close file to finish cleanup')
    expect(tile.classes()).toContain('tint-warning')
    expect(page.find('[data-testid="report-send-back"]').exists()).toBe(false)
  })

  it('shows the error text of an entry in any status', async () => {
    const { page } = await home([report({ status: 'pending-cleanup', error: 'Could not delete' })])
    expect(page.get('[data-testid="report-error"]').text()).toBe('Could not delete')
  })
})

describe('other files', () => {
  // status, locked, chip label, chip icon, chip colour (none: the chip is not drawn)
  it.each([
    ['ready', false, null, null, null],
    ['ready', true, 'Editing', 'mdi-pencil-outline', 'info'],
    ['downloading', false, 'Downloading…', 'mdi-circle-medium', 'info'],
    ['opening', false, 'Opening…', 'mdi-circle-medium', 'info'],
    ['uploading', false, 'Sending back…', 'mdi-circle-medium', 'warning'],
    ['uploading', true, 'Sending back…', 'mdi-circle-medium', 'warning'],
    ['discarding', false, 'Discarding…', 'mdi-circle-medium', 'on-surface-variant'],
    ['pending-cleanup', false, 'Close file to finish cleanup', 'mdi-clock-alert-outline', 'warning'],
    ['error', false, 'Error', 'mdi-alert-circle', 'error'],
    ['archived', false, 'archived', 'mdi-circle-medium', undefined],
  ])('a %s file (locked: %s) shows the chip %s', async (status, locked, label, icon, colour) => {
    const file = editing('Notes.docx', { mimetype: DOCX, status: status as CheckedOutFile['status'] })
    const { page } = await home([report(), file], { lockFiles: locked ? [`${JOB_EDITING}/.~lock.Notes.docx#`] : [] })
    const chip = page.get('[data-testid="editing-row"]').find('[data-testid="status-chip"]')
    if (label === null) {
      expect(chip.exists()).toBe(false)
      return
    }
    expect([chip.text(), iconOf(chip), chipColour(chip)]).toEqual([label, icon, colour])
  })

  // status, locked: Edit disabled/loading, Send back disabled/loading (null: absent), Discard likewise, always shown
  it.each([
    ['ready', false, [false, false], [false, false], [false, false], false],
    ['ready', true, [false, false], [true, false], [true, false], false],
    ['error', false, [false, false], [false, false], [false, false], false],
    ['downloading', false, [true, true], [true, false], [true, false], true],
    ['opening', false, [true, true], [true, false], [true, false], true],
    ['uploading', false, [true, false], [true, true], [true, false], true],
    ['discarding', false, [true, false], [true, false], [true, true], true],
    ['pending-cleanup', false, [false, false], null, null, true],
  ])('a %s file (locked: %s) has Edit %j, Send back %j, Discard %j, always shown: %s', async (status, locked, edit, send, discard, shown) => {
    const file = editing('Notes.docx', { mimetype: DOCX, status: status as CheckedOutFile['status'] })
    const { page } = await home([report(), file], { lockFiles: locked ? [`${JOB_EDITING}/~$Notes.docx`] : [] })
    const row = page.get('[data-testid="editing-row"]')
    const state = (testId: string) => {
      const button = row.find(`[data-testid="${testId}"]`)
      return button.exists() ? [isDisabled(button), isLoading(button)] : null
    }
    expect([state('row-edit'), state('row-send-back'), state('row-discard')]).toEqual([edit, send, discard])
    expect(row.get('[data-testid="row-actions"]').classes().includes('shown')).toBe(shown)
  })

  // Two rows' buttons look alike; a screen reader tells them apart only by the file they name.
  it('names the file in each button of a row and of the report, keeping the plain tooltip', async () => {
    const { page } = await home([report(), editing('Notes.docx', { mimetype: DOCX }), editing('Plan.pdf', { mimetype: 'application/pdf' })])
    const card = cards(page)[0]
    const named = (testId: string) =>
      card?.findAll(`[data-testid="${testId}"]`).map((button) => [
        button.attributes('aria-label'),
        button.findComponent(VTooltip).exists() ? button.findComponent(VTooltip).props('text') : null,
      ])
    expect(named('row-edit')).toEqual([['Edit Notes.docx', 'Edit'], ['Edit Plan.pdf', 'Edit']])
    expect(named('row-send-back')).toEqual([['Send back Notes.docx', 'Send back'], ['Send back Plan.pdf', 'Send back']])
    expect(named('row-discard')).toEqual([['Discard Notes.docx', 'Discard'], ['Discard Plan.pdf', 'Discard']])
    expect(named('report-edit')).toEqual([['Edit file 4711 Report.docx', 'Edit file']])
    expect(card?.get('[data-testid="report-send-back"]').attributes('aria-label')).toBe('Send back 4711 Report.docx')
    expect(squeezed(card?.get('[data-testid="report-send-back"]').text())).toBe('Send back')
  })

  it('names only the action of a file that has no name yet', async () => {
    const { page } = await home([report({ status: 'downloading', filename: '' }), editing('', { status: 'downloading' })])
    expect(page.get('[data-testid="report-edit"]').attributes('aria-label')).toBe('Edit file')
    expect(page.get('[data-testid="report-send-back"]').attributes('aria-label')).toBe('Send back')
    expect(page.get('[data-testid="row-edit"]').attributes('aria-label')).toBe('Edit')
  })

  it('heads the files "Also editing" only beside a report', async () => {
    const { page } = await home([report(), editing('plan.pdf', { mimetype: 'application/pdf' })])
    expect(page.get('.other-heading').text()).toBe('Also editing')
    expect(iconOf(page.get('[data-testid="editing-row"]'))).toBe('mdi-file-pdf-box')
  })

  it('shows a company record as rows with their buttons always shown, no heading and no footer', async () => {
    const files = ['a.docx', 'b.xlsx'].map((filename) =>
      entry({ srcCollection: 'company', srcRef: '', mode: 'report', filename, localPath: `${LOCAL}/Company/Files/Editing/${filename}` }),
    )
    const { page } = await home(files)
    const card = cards(page)[0]
    expect(card?.get('[data-testid="record-ref"]').text()).toBe('Files')
    expect(card?.find('[data-testid="report-tile"]').exists()).toBe(false)
    expect(card?.find('.other-heading').exists()).toBe(false)
    expect(card?.findAll('[data-testid="editing-row"]').map((row) => row.get('.row-name').text())).toEqual(['a.docx', 'b.xlsx'])
    expect(card?.findAll('[data-testid="row-actions"]').every((actions) => actions.classes().includes('shown'))).toBe(true)
    expect(card?.find('.card-footer').exists()).toBe(false)
  })
})

describe('footer', () => {
  it('counts the related files and notes the unavailable ones in the warning colour', async () => {
    const missing = related('plan.pdf', { status: 'error', error: 'File unavailable on server' })
    const { page } = await home([report(), related('front.jpg'), missing, related('notes.txt')])
    const link = page.get('[data-testid="related-link"]')
    expect(squeezed(link.text())).toBe('3 related files — some unavailable')
    expect(link.classes()).toContain('warned')
    expect(iconOf(link)).toBe('mdi-alert')
    const texts = page.findAllComponents(VTooltip).map((tooltip) => tooltip.props('text'))
    expect(texts).toContain('1 attachment(s) could not be downloaded.')
  })

  it.each([
    [[], 'View record details'],
    [[related('front.jpg')], '1 related file'],
  ])('with %j related entries reads "%s"', async (extra, text) => {
    const { page } = await home([report(), ...extra])
    const link = page.get('[data-testid="related-link"]')
    expect(squeezed(link.text())).toBe(text)
    expect([iconOf(link), link.classes().includes('warned')]).toEqual(['mdi-paperclip', false])
  })

  it('opens the attachments folder', async () => {
    const { page } = await home([report()])
    await page.get('[data-testid="open-attachments"]').trigger('click')
    await flushPromises()
    expect(shell.opener.opened).toEqual([`path:${JOB_FOLDER}/Attachments`])
  })
})

describe('menu', () => {
  it('offers "View in Tolva" for a record with a web page and opens it in the browser', async () => {
    const { page } = await home([report()])
    expect(await openMenu(page)).toEqual(['View in Tolva', 'Open in files', 'Discard all'])
    await chooseMenuItem('View in Tolva')
    expect(shell.opener.opened).toEqual(['url:https://app.tolva.io/valuations/4711'])
  })

  it.each([
    ['a collection without a web page', { srcCollection: 'projects' }],
    ['an entry without a server', { srcHost: undefined }],
  ])('leaves "View in Tolva" out for %s', async (_, fields) => {
    const { page } = await home([entry({ filename: 'f.pdf', ...fields })])
    expect(await openMenu(page)).toEqual(['Open in files', 'Discard all'])
  })

  it('reveals the report in files, or else the first other file', async () => {
    const plan = editing('plan.pdf')
    const { page } = await home([plan, editing('more.pdf'), report(), entry({ srcCollection: 'sales', srcRef: 'S1', filename: 's.pdf', localPath: '/s.pdf' })])
    await openMenu(page, 0)
    await chooseMenuItem('Open in files')
    await openMenu(page, 1)
    await chooseMenuItem('Open in files')
    expect(shell.opener.opened).toEqual([`reveal:${JOB_EDITING}/4711 Report.docx`, 'reveal:/s.pdf'])
  })
})

describe('confirmations', () => {
  it.each([
    ['Yes', 1],
    ['No', 0],
  ])('sends the report back after "%s" %i times', async (answer, calls) => {
    const file = report()
    const { page, ending } = await home([file])
    await page.get('[data-testid="report-send-back"]').trigger('click')
    await flushPromises()
    expect(shell.dialogs.shown.at(-1)).toEqual({
      title: 'Confirm return',
      kind: 'info',
      message: 'Send "4711 Report.docx" back to Tolva? This will upload your changes and unlock the file.',
      buttons: ['Yes', 'No'],
    })
    shell.dialogs.answer(answer)
    await flushPromises()
    expect(ending.sendBack.mock.calls).toEqual(calls ? [[file.id]] : [])
    expect(ending.discard).not.toHaveBeenCalled()
  })

  it('sends back and discards another file after their questions', async () => {
    const plan = editing('plan.pdf')
    const { page, ending } = await home([report(), plan])
    shell.dialogs.answer('Yes')
    await page.get('[data-testid="row-send-back"]').trigger('click')
    await flushPromises()
    shell.dialogs.answer('Yes')
    await page.get('[data-testid="row-discard"]').trigger('click')
    await flushPromises()
    expect(shell.dialogs.shown.map((dialog) => [dialog.title, dialog.kind, dialog.message])).toEqual([
      ['Confirm return', 'info', 'Send "plan.pdf" back to Tolva? This will upload your changes and unlock the file.'],
      ['Confirm discard', 'warning', 'Discard "plan.pdf"? The local copy will be deleted and the file unlocked in Tolva.'],
    ])
    expect([ending.sendBack.mock.calls, ending.discard.mock.calls]).toEqual([[[plan.id]], [[plan.id]]])
  })

  it('brings the window forward before it asks', async () => {
    const { page } = await home([report()])
    const before = shell.calls.length
    await page.get('[data-testid="report-send-back"]').trigger('click')
    await flushPromises()
    const asked = shell.calls.slice(before).map((call) => call.cmd)
    expect(asked.indexOf('dialog:message')).toBeGreaterThan(asked.indexOf('window:set-focus'))
    expect(asked.indexOf('window:set-focus')).toBeGreaterThanOrEqual(0)
  })

  it.each([
    ['Yes', ['Valuations/4711']],
    ['No', []],
  ])('runs Discard all of the record after "%s"', async (answer, keys) => {
    const { page, ending } = await home([report(), related('a.jpg')])
    await openMenu(page)
    shell.dialogs.answer(answer)
    await chooseMenuItem('Discard all')
    expect(shell.dialogs.shown.map((dialog) => [dialog.title, dialog.kind, dialog.message])).toEqual([
      ['Confirm discard all', 'warning', 'Discard all files for Valuations 4711? Local copies will be deleted and locked files unlocked.'],
    ])
    expect(ending.discardGroup.mock.calls.map(([key]) => key)).toEqual(keys)
  })
})

describe('relative time', () => {
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000 + 59_999, '59m ago'],
    [60 * 60_000, '1h ago'],
    [24 * 3_600_000 - 1, '23h ago'],
    [24 * 3_600_000, '1d ago'],
    [9 * 86_400_000 + 5, '9d ago'],
    [-60_000, 'just now'],
  ])('%i ms after the check-out reads "%s"', (elapsed, text) => {
    expect(relativeTime(CHECKED_OUT_AT, Date.parse(CHECKED_OUT_AT) + elapsed)).toBe(text)
  })

  it('reads "just now" for a time it cannot read', () => {
    expect(relativeTime('yesterday', NOW)).toBe('just now')
  })
})

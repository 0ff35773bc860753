// The record detail sheet, opened from its record card on the Home page: its rows and tags, the
// filter of the related attachments, opening, and when it closes.
import { flushPromises, type DOMWrapper, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { extensionLabel, filterAttachments } from '../src/components/home/attachmentFilters'
import type { CheckedOutFile } from '../src/services/files/types'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { DOCX, editing, entry, JOB_EDITING, JOB_FOLDER } from './support/filesFixtures'
import { mountHome, squeezed } from './support/homePage'

let shell: FakeShell
let page: VueWrapper | undefined

beforeEach(() => {
  // The clean-up poll runs only when a test moves the clock: on a slow machine it would otherwise
  // clean up the pending entries a test is still looking at.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
  shell = installFakeShell()
  vi.stubGlobal('visualViewport', null)
})

afterEach(() => {
  page?.unmount()
  page = undefined
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

function report(fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  return editing('4711 Report.docx', { mode: 'report', mimetype: DOCX, ...fields })
}

function related(filename: string, fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  return entry({ isPrimary: false, attachmentId: '', filename, localPath: `${JOB_FOLDER}/Attachments/${filename}`, ...fields })
}

async function openSheet(entries: CheckedOutFile[], options: Parameters<typeof mountHome>[2] = {}) {
  const mounted = await mountHome(shell, entries, options)
  page = mounted.page
  await mounted.page.get('[data-testid="related-link"]').trigger('click')
  await flushPromises()
  return mounted
}

function sheet(): Omit<DOMWrapper<Element>, 'exists'> {
  if (!page) throw new Error('no page')
  return page.get('[data-testid="job-detail-sheet"]')
}

function isOpen(): boolean {
  return sheet().classes().includes('v-navigation-drawer--active')
}

function sheetTitle(): string[] {
  return sheet().findAll('.sheet-title > div').map((line) => line.text())
}

function editingRows(): string[][] {
  return sheet()
    .findAll('[data-testid="sheet-editing-row"]')
    .map((row) => [row.get('.row-name').text(), ...row.findAll('.row-second > span').map((part) => part.text())])
}

function relatedRows(): string[][] {
  return sheet()
    .findAll('[data-testid="related-row"]')
    .map((row) => [row.get('.row-name').text(), squeezed(row.get('.row-second').text())])
}

function count(): string {
  return sheet().get('[data-testid="related-count"]').text()
}

async function filterBy(text: string): Promise<void> {
  await sheet().get('[data-testid="sheet-filter"] input').setValue(text)
  await flushPromises()
}

async function toggleType(name: string): Promise<void> {
  const chip = sheet()
    .findAll('[data-testid="type-chip"]')
    .find((found) => squeezed(found.text()) === name)
  if (!chip) throw new Error(`no chip ${name}`)
  await chip.trigger('click')
  await flushPromises()
}

const ATTACHMENTS = [
  related('photos/front.JPG'),
  related('plan.pdf'),
  related('photo.backup.png'),
  related('data.gz'),
  related('.env'),
  related('README'),
]

describe('content', () => {
  it('shows the record, its report first with "REPORT", the other files with "EDITING", and the footer', async () => {
    const plan = editing('plan.pdf', { mimetype: 'application/pdf', status: 'uploading' })
    await openSheet([plan, report(), related('a.jpg')], { lockFiles: [`${JOB_EDITING}/~$11 Report.docx`] })
    expect(isOpen()).toBe(true)
    expect(sheetTitle()).toEqual(['Valuations', '4711'])
    expect(sheet().get('.editing-section .count-pill').text()).toBe('2')
    expect(editingRows()).toEqual([
      ['4711 Report.docx', 'REPORT', '·', 'Editing'],
      ['plan.pdf', 'EDITING', '·', 'Sending back…'],
    ])
    const rows = sheet().findAll('[data-testid="sheet-editing-row"]')
    expect(rows.map((row) => row.classes().includes('report-row'))).toEqual([true, false])
    expect(rows.map((row) => row.find('.v-progress-circular').exists())).toEqual([false, true])
    expect(squeezed(sheet().get('.sheet-footer').text())).toBe("Files are stored locally, and discarded once you're done with this job.")
  })

  it('tags the rows with the collection in capitals once the report has left', async () => {
    const rep = report()
    const { files } = await openSheet([rep, editing('plan.pdf'), related('a.jpg')])
    files.removeEntries([rep.id])
    await flushPromises()
    expect(isOpen()).toBe(true)
    expect(editingRows()).toEqual([['plan.pdf', 'VALUATIONS', '·', 'Ready to edit']])
    expect(sheet().find('.report-row').exists()).toBe(false)
  })

  it('lists unavailable attachments with their reason and the others with their extension', async () => {
    await openSheet([
      report(),
      related('plan.pdf', { status: 'error', error: 'File on server is empty' }),
      related('site.dwg', { status: 'error' }),
      ...ATTACHMENTS,
    ])
    expect(relatedRows()).toEqual([
      ['plan.pdf', 'File on server is empty'],
      ['site.dwg', 'File unavailable on server'],
      ['photos/front.JPG', 'JPG'],
      ['plan.pdf', 'PDF'],
      ['photo.backup.png', 'PNG'],
      ['data.gz', 'GZ'],
      ['.env', ''],
      ['README', ''],
    ])
    const unavailable = sheet().findAll('[data-testid="related-row"]').slice(0, 2)
    expect(unavailable.every((row) => row.classes().includes('unavailable') && !row.find('.v-btn').exists())).toBe(true)
    expect(count()).toBe('8')
  })

  it('shows an empty box and no filter for a record without related attachments', async () => {
    await openSheet([report()])
    expect(squeezed(sheet().get('.related-section .empty-box').text())).toBe('No supplementary files for this record')
    expect(sheet().find('[data-testid="sheet-filter"]').exists()).toBe(false)
    expect(sheet().find('[data-testid="sheet-open-folder"]').exists()).toBe(false)
    expect(count()).toBe('0')
  })
})

describe('filter', () => {
  it('narrows by text and type and counts "{shown} / {total}"', async () => {
    await openSheet([report(), ...ATTACHMENTS])
    await filterBy(' Photos ')
    expect(relatedRows().map(([name]) => name)).toEqual(['photos/front.JPG'])
    expect(count()).toBe('1 / 6')
    await toggleType('Image')
    expect(relatedRows().map(([name]) => name)).toEqual(['photos/front.JPG'])
    await toggleType('Image')
    await toggleType('PDF')
    expect(relatedRows()).toEqual([])
    expect(count()).toBe('0 / 6')
    expect(squeezed(sheet().get('.related-section .empty-box').text())).toBe('No files match your filters')
  })

  it('empties the text with Escape; the count goes back to the total', async () => {
    await openSheet([report(), ...ATTACHMENTS])
    await filterBy('zzz')
    expect(count()).toBe('0 / 6')
    await sheet().get('[data-testid="sheet-filter"] input').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(count()).toBe('6')
    expect(relatedRows()).toHaveLength(6)
  })

  it('keeps the filter over closing and opening the sheet for another record', async () => {
    const sale = entry({ srcCollection: 'sales', srcRef: 'S1', mode: 'report', filename: 'r.docx' })
    const saleRelated = entry({ srcCollection: 'sales', srcRef: 'S1', isPrimary: false, filename: 'offer.pdf' })
    await openSheet([report(), ...ATTACHMENTS, sale, saleRelated])
    await toggleType('PDF')
    await sheet().get('[data-testid="sheet-close"]').trigger('click')
    await flushPromises()
    expect(isOpen()).toBe(false)
    await page?.findAll('[data-testid="related-link"]')[1]?.trigger('click')
    await flushPromises()
    expect(isOpen()).toBe(true)
    expect(sheetTitle()).toEqual(['Sales', 'S1'])
    expect([relatedRows(), count()]).toEqual([[['offer.pdf', 'PDF']], '1 / 1'])
  })

  // filter text, types, names that pass
  it.each([
    ['', [], ['photos/front.JPG', 'plan.pdf', 'photo.backup.png', 'data.gz', '.env', 'README']],
    ['PHOTO', [], ['photos/front.JPG', 'photo.backup.png']],
    ['', ['image'], ['photos/front.JPG', 'photo.backup.png']],
    ['', ['image', 'pdf'], ['photos/front.JPG', 'plan.pdf', 'photo.backup.png']],
    ['plan', ['image'], []],
    ['', ['document', 'sheet'], []],
  ] as const)('text %j with types %j passes %j', (text, types, names) => {
    const passed = filterAttachments(ATTACHMENTS, { text, types: new Set(types) })
    expect(passed.map((item) => item.filename)).toEqual(names)
  })

  it('counts a name without a dot as no type, even one named like a type', () => {
    const passed = filterAttachments([related('pdf'), related('x.pdf')], { text: '', types: new Set(['pdf']) })
    expect(passed.map((item) => item.filename)).toEqual(['x.pdf'])
    expect([extensionLabel('a.b.tar.GZ'), extensionLabel('.gitignore'), extensionLabel('trailing.')]).toEqual(['GZ', '', ''])
  })
})

describe('opening', () => {
  it('opens a checked-out file on double-click, unless it is busy', async () => {
    const busy = editing('new.pdf', { status: 'downloading', filename: '', localPath: '' })
    const plan = editing('plan.pdf', { mimetype: 'application/pdf' })
    await openSheet([report({ status: 'pending-cleanup' }), plan, busy, related('a.jpg')])
    const rows = sheet().findAll('[data-testid="sheet-editing-row"]')
    expect(rows[2]?.get('.row-name').text()).toBe('Downloading…')
    expect(rows[2]?.classes()).toContain('busy')
    for (const row of rows) await row.trigger('dblclick')
    await flushPromises()
    expect(shell.opener.opened).toEqual([`path:${JOB_EDITING}/4711 Report.docx`, `path:${JOB_EDITING}/plan.pdf`])
  })

  it('names the attachment in the buttons of its row', async () => {
    await openSheet([report(), related('a.jpg'), related('plans/site.pdf')])
    const labels = sheet()
      .findAll('[data-testid="related-row"] button')
      .map((button) => button.attributes('aria-label'))
    expect(labels).toEqual(['Open a.jpg', 'Reveal in folder a.jpg', 'Open plans/site.pdf', 'Reveal in folder plans/site.pdf'])
  })

  it('opens and reveals an attachment, never an unavailable one, and opens the folder', async () => {
    await openSheet([report(), related('gone.pdf', { status: 'error' }), related('a.jpg')])
    const [gone, photo] = sheet().findAll('[data-testid="related-row"]')
    await gone?.trigger('dblclick')
    await photo?.trigger('dblclick')
    await photo?.get('[data-testid="related-open"]').trigger('click')
    await photo?.get('[data-testid="related-reveal"]').trigger('click')
    await sheet().get('[data-testid="sheet-open-folder"]').trigger('click')
    await flushPromises()
    const photoPath = `${JOB_FOLDER}/Attachments/a.jpg`
    expect(shell.opener.opened).toEqual([`path:${photoPath}`, `path:${photoPath}`, `reveal:${photoPath}`, `path:${JOB_FOLDER}/Attachments`])
  })
})

describe('closing', () => {
  it('closes when the last checked-out file leaves, and opens again with a new file of the record', async () => {
    const rep = report({ status: 'pending-cleanup' })
    const photo = related('a.jpg')
    const { files } = await openSheet([rep, photo])
    files.removeEntries([rep.id])
    await flushPromises()
    expect(isOpen()).toBe(false)

    const again = report({ filename: 'Second.docx' })
    files.appendEntries(again)
    await flushPromises()
    expect(isOpen()).toBe(true)
    expect(editingRows()[0]?.[0]).toBe('Second.docx')
  })

  it('after Discard all of its record stays closed, also for a new file of the record', async () => {
    const rep = report()
    const { files, ending } = await openSheet([rep, related('a.jpg')])
    ending.discardGroup.mockImplementation(() => {
      files.removeEntries(files.files.map((item) => item.id))
      return Promise.resolve()
    })
    shell.dialogs.answer('Yes')
    await page?.get('[data-testid="record-menu"]').trigger('click')
    await flushPromises()
    const item = [...document.querySelectorAll<HTMLElement>('.v-overlay--active .v-list-item')].find((element) =>
      element.textContent?.includes('Discard all'),
    )
    item?.click()
    await flushPromises()
    expect(ending.discardGroup).toHaveBeenCalledOnce()
    expect(isOpen()).toBe(false)

    files.appendEntries(report({ filename: 'Second.docx' }))
    await flushPromises()
    expect(isOpen()).toBe(false)
  })

  describe('by keyboard', () => {
    function pressEscape(target: Element = document.activeElement ?? document.body): KeyboardEvent {
      const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
      target.dispatchEvent(event)
      return event
    }

    async function openFromLink(entries: CheckedOutFile[]) {
      const mounted = await mountHome(shell, entries)
      page = mounted.page
      const link = mounted.page.get('[data-testid="related-link"]')
      ;(link.element as HTMLElement).focus()
      await link.trigger('click')
      await flushPromises()
      return link.element
    }

    it.each([
      ['Escape', async () => { pressEscape() }],
      ['the close button', async () => { await sheet().get('[data-testid="sheet-close"]').trigger('click') }],
      ['a click outside', async () => { await page?.get('.v-navigation-drawer__scrim').trigger('click') }],
    ])('takes the focus when it opens and gives it back to the card\'s link when closed by %s', async (_, close) => {
      const link = await openFromLink([report(), related('a.jpg')])
      expect(isOpen()).toBe(true)
      expect(document.activeElement).toBe(sheet().get('[data-testid="sheet-close"]').element)
      await close()
      await flushPromises()
      expect(isOpen()).toBe(false)
      expect(document.activeElement).toBe(link)
    })

    it('first empties a filter with Escape, then closes with the next one', async () => {
      await openFromLink([report(), ...ATTACHMENTS])
      await filterBy('photos')
      const input = sheet().get('[data-testid="sheet-filter"] input').element
      pressEscape(input)
      await flushPromises()
      expect([isOpen(), count()]).toEqual([true, '6'])
      pressEscape(input)
      await flushPromises()
      expect(isOpen()).toBe(false)
    })
  })

  it('closes from its close button', async () => {
    await openSheet([report()])
    expect(sheet().get('[data-testid="sheet-close"]').attributes('aria-label')).toBe('Close details')
    await sheet().get('[data-testid="sheet-close"]').trigger('click')
    await flushPromises()
    expect(isOpen()).toBe(false)
  })
})

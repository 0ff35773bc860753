// The naming rules of the file workspace: folders, web pages, names from outside, lock-file names
// and office types.
import { describe, expect, it } from 'vitest'
import {
  categoryFolder,
  isSharedCollection,
  isSingleSegment,
  checkFolderName,
  parentDir,
  recordFolder,
  recordKey,
  recordWebUrl,
  serverFileName,
} from '../src/services/files/layout'
import { isOfficeType, lockFileCandidates } from '../src/services/files/lockFiles'

describe('folder layout and web pages', () => {
  it.each([
    ['jobs', '4711', 'Valuations', '4711', false, 'https://h.tolva.io/valuations/4711'],
    ['sales', 'S-1', 'Sales', 'S-1', false, 'https://h.tolva.io/sales/S-1'],
    ['quotes', 'Q 2', 'Quotes', 'Q 2', false, 'https://h.tolva.io/quotes/Q 2'],
    ['requests', 'r', 'Requests', 'r', false, 'https://h.tolva.io/requests/r'],
    ['company', 'anything', 'Company', 'Files', true, 'https://h.tolva.io/settings/company-files'],
    ['templates', 'job', 'Templates', 'Valuations', true, 'https://h.tolva.io/settings/report-templates'],
    ['templates', 'quote', 'Templates', 'Quotes', true, 'https://h.tolva.io/settings/report-templates'],
    ['templates', 'project', 'Templates', 'Projects', true, 'https://h.tolva.io/settings/report-templates'],
    ['templates', 'letter', 'Templates', 'letter', true, 'https://h.tolva.io/settings/report-templates'],
    ['templates', 'toString', 'Templates', 'toString', true, 'https://h.tolva.io/settings/report-templates'],
    ['inspections', 'I-9', 'Inspections', 'I-9', false, undefined],
    ['valuations', '4711', 'Valuations', '4711', false, undefined],
    ['constructor', 'c', 'Constructor', 'c', false, undefined],
    ['élan', 'e', 'Élan', 'e', false, undefined],
  ])('%s/%s lies in %s/%s (shared: %s), page %s', (coll, ref, category, record, shared, url) => {
    expect(categoryFolder(coll)).toBe(category)
    expect(recordFolder(coll, ref)).toBe(record)
    expect(recordKey(coll, ref)).toBe(`${category}/${record}`)
    expect(isSharedCollection(coll)).toBe(shared)
    expect(recordWebUrl('h.tolva.io', coll, ref)).toBe(url)
  })

  it('builds the page over https whatever the host', () => {
    expect(recordWebUrl('localhost:3000', 'jobs', '1')).toBe('https://localhost:3000/valuations/1')
  })
})

describe('names from outside', () => {
  it.each([
    ['4711', true],
    ['.hidden', true],
    ['a.b', true],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['/', false],
  ])('folder name %j is allowed: %s', (name, allowed) => {
    expect(isSingleSegment(name)).toBe(allowed)
    if (allowed) expect(() => checkFolderName(name)).not.toThrow()
    else expect(() => checkFolderName(name)).toThrow(`Invalid folder name: ${name}`)
  })

  it.each([
    ['report.docx', 'report.docx'],
    ['../../report.docx', 'report.docx'],
    ['C:\\Users\\x\\plan.pdf', 'plan.pdf'],
    ['dir/', 'download'],
    ['a/..', 'download'],
    ['a\\.', 'download'],
    ['', 'download'],
    ['..', 'download'],
    ['.profile', '.profile'],
  ])('the server name %j is used as %j', (given, used) => {
    expect(serverFileName(given)).toBe(used)
  })

  it.each([
    ['/a/b/c.docx', '/a/b'],
    ['C:\\x\\y.docx', 'C:\\x'],
    ['/a\\b/c', '/a\\b'],
    ['/root', '/root'],
    ['name', 'name'],
  ])('the parent of %j is %j', (path, parent) => {
    expect(parentDir(path)).toBe(parent)
  })
})

describe('office lock files', () => {
  it.each([
    ['/d/Editing/Report.docx', ['/d/Editing/~$port.docx', '/d/Editing/~$Report.docx', '/d/Editing/.~lock.Report.docx#']],
    ['/d/ab', ['/d/~$ab', '/d/~$ab', '/d/.~lock.ab#']],
    ['/d/abc', ['/d/~$c', '/d/~$abc', '/d/.~lock.abc#']],
    ['C:\\w\\Plan.xlsx', ['C:\\w\\~$an.xlsx', 'C:\\w\\~$Plan.xlsx', 'C:\\w\\.~lock.Plan.xlsx#']],
    ['Memo.odt', ['/~$mo.odt', '/~$Memo.odt', '/.~lock.Memo.odt#']],
    // Lengths count UTF-16 code units: the emoji is two of them.
    ['/d/😀x', ['/d/~$x', '/d/~$😀x', '/d/.~lock.😀x#']],
  ])('%s has the candidates %j', (path, candidates) => {
    expect(lockFileCandidates(path)).toEqual(candidates)
  })

  it.each([
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', true],
    ['application/msword', true],
    ['application/vnd.oasis.opendocument.text', true],
    ['application/vnd.ms-excel', true],
    ['application/vnd.oasis.opendocument.spreadsheet', true],
    ['application/vnd.ms-powerpoint', true],
    ['application/vnd.openxmlformats-officedocument.presentationml.presentation', true],
    ['text/csv', true],
    ['text/tab-separated-values', true],
    ['text/csv; charset=utf-8', false],
    ['application/MSWORD', false],
    ['application/pdf', false],
    ['', false],
  ])('%j is an office type: %s', (mimetype, office) => {
    expect(isOfficeType(mimetype)).toBe(office)
  })
})

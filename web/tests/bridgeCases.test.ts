// The table of bridge cases (tests/bridge-cases/cases.json) against the fake shell; the e2e suite
// runs the same table against the real program, so the fake cannot drift from the facilities.
import { beforeEach, describe, expect, it } from 'vitest'
import table from '../../tests/bridge-cases/cases.json'
import { runCase, type BridgeCase, type BridgeFolders, type CallOutcome } from '../../tests/bridge-cases/run-case.mjs'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'

const folders: BridgeFolders = {
  home: FOLDERS.home,
  documents: FOLDERS.document,
  appData: FOLDERS.appData,
  appLocalData: FOLDERS.appLocalData,
  appConfig: FOLDERS.appConfig,
  appCache: FOLDERS.appCache,
  appLog: FOLDERS.appLog,
}

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
})

async function call(cmd: string, args: Record<string, unknown>, bodyText?: string): Promise<CallOutcome> {
  const body = bodyText === undefined ? undefined : new TextEncoder().encode(bodyText)
  try {
    const value = await shell.invoke(cmd, args, body)
    if (ArrayBuffer.isView(value)) return { ok: true, value: { $bytes: new TextDecoder().decode(value) } }
    return { ok: true, value }
  } catch (error) {
    return { ok: false, error: typeof error === 'string' ? error : String(error) }
  }
}

describe('bridge cases against the fake shell', () => {
  for (const testCase of table.cases as BridgeCase[]) {
    it(testCase.name, async () => {
      const { got, expected } = await runCase(testCase, folders, call)
      expect(got).toEqual(expected)
    })
  }
})

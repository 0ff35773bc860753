export interface BridgeStep {
  readonly cmd: string
  readonly args?: Record<string, unknown>
  readonly bodyText?: string
  readonly answer?: unknown
  readonly answerType?: string
  readonly error?: string
}

export interface BridgeCase {
  readonly name: string
  readonly steps: readonly BridgeStep[]
}

export type BridgeFolders = Record<
  'home' | 'documents' | 'appData' | 'appLocalData' | 'appConfig' | 'appCache' | 'appLog',
  string
>

export type CallOutcome = { ok: true; value: unknown } | { ok: false; error: string }

export function foldersUnder(home: string, identifier?: string): BridgeFolders

export function runCase(
  testCase: BridgeCase,
  folders: BridgeFolders,
  call: (cmd: string, args: Record<string, unknown>, bodyText?: string) => Promise<CallOutcome>,
): Promise<{ got: unknown[]; expected: unknown[] }>

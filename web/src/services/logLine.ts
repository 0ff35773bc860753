// Reading the native log line, "[date][time][LEVEL][target] message", back into a source and a
// message for the activity log.

// ESC or CSI, any of [()#;? , an optional numeric parameter list, one final character.
const ESCAPE_SEQUENCE = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g

// `.` stops at line breaks and `\s` does not: only the gap before the message may span lines, so
// a blank first line gives way to the next non-blank one and later lines are dropped.
const LOG_LINE = /^(?:\[.*?\]){3}\[(.*?)\]\s*(.*)/

// The shell's own runtime components log as `shell` or a module path below it (`shell::store`,
// `shell::Gtk`), its facilities and platform libraries included.
const RUNTIME_COMPONENTS: readonly string[] = ['shell']

function isRuntimeTarget(target: string): boolean {
  return RUNTIME_COMPONENTS.some((name) => target === name || target.startsWith(`${name}::`))
}

export function stripEscapeSequences(text: string): string {
  return text.replace(ESCAPE_SEQUENCE, '')
}

export function mapLogSource(target: string): string {
  if (target.startsWith('webview:')) return 'app'
  if (isRuntimeTarget(target)) return 'runtime'
  if (target === 'helper') return 'system'
  return target
}

export interface ParsedLogLine {
  readonly source: string
  readonly message: string
}

/** A text without the four bracketed fields is kept whole, with no source. */
export function parseLogLine(line: string): ParsedLogLine {
  const text = stripEscapeSequences(line)
  const match = LOG_LINE.exec(text)
  if (!match) return { source: '', message: text }
  return { source: mapLogSource(match[1] ?? ''), message: match[2] ?? '' }
}

// The interface's logging calls. Records go to the native logging facility, which writes them
// with the target "webview:{location}" and sends them back as log events; nothing here touches
// the activity log directly.
import { invoke } from '../shell/bridge'
import { LOG_LEVEL_NUMBER, type LogLevel } from './logLevels'

type WrittenLevel = Exclude<LogLevel, 'trace'>

// "    at name (address:line:column)" as V8 writes it; unnamed frames have no parentheses.
const V8_FRAME = /^\s*at (?:async )?(.+?) \((.+):(\d+):(\d+)\)$/
// "name@address:line:column" as JavaScriptCore and Gecko write it; native frames have no position.
const AT_SIGN_FRAME = /^(.*?)@(.+):(\d+):(\d+)$/
// What engines print in place of a name for code outside any function.
const UNNAMED = new Set(['', '<anonymous>', 'global code', 'module code', 'eval code', 'eval'])

/** The logging call's own frames: the writer and the level function. */
const OWN_FRAMES = 2

function namedFrameLocation(frame: string): string | undefined {
  const match = V8_FRAME.exec(frame) ?? AT_SIGN_FRAME.exec(frame)
  if (!match) return undefined
  const [, name = '', address = '', line = '', column = ''] = match
  if (UNNAMED.has(name.trim()) || address === 'native' || address.startsWith('[native')) {
    return undefined
  }
  return `${name.trim()}@${address}:${line}:${column}`
}

/** "function@address:line:column" of the logging call's caller, taken from a stack trace. */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined
  const named = stack
    .split('\n')
    .map(namedFrameLocation)
    .filter((location) => location !== undefined)
  return named[OWN_FRAMES]
}

async function write(level: WrittenLevel, message: string): Promise<void> {
  const location = callerLocation(new Error().stack)
  await invoke('log:write', {
    level: LOG_LEVEL_NUMBER[level],
    message,
    ...(location === undefined ? {} : { location }),
  })
}

/** Each completes once the native side has accepted the record. */
export function error(message: string): Promise<void> {
  return write('error', message)
}

export function warn(message: string): Promise<void> {
  return write('warn', message)
}

export function info(message: string): Promise<void> {
  return write('info', message)
}

export function debug(message: string): Promise<void> {
  return write('debug', message)
}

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

/** The logging call's own frame: the level function, where the stack is taken. */
const OWN_FRAMES = 1

function namedFrameLocation(frame: string): string | undefined {
  const match = V8_FRAME.exec(frame) ?? AT_SIGN_FRAME.exec(frame)
  if (!match) return undefined
  const [, name = '', address = '', line = '', column = ''] = match
  if (UNNAMED.has(name.trim()) || address === 'native' || address.startsWith('[native')) {
    return undefined
  }
  return `${name.trim()}@${address}:${line}:${column}`
}

/** "function@address:line:column" of the logging call's caller, from the level function's stack. */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined
  const named = stack
    .split('\n')
    .map(namedFrameLocation)
    .filter((location) => location !== undefined)
  return named[OWN_FRAMES]
}

function send(level: WrittenLevel, message: string, stack: string | undefined): Promise<void> {
  const location = callerLocation(stack)
  return invoke('log:write', {
    level: LOG_LEVEL_NUMBER[level],
    message,
    ...(location === undefined ? {} : { location }),
  }).then(() => undefined)
}

// The stack is taken inside each level function itself: its own frame is then always the first,
// whatever the engine does with asynchronous functions (JavaScriptCore lists them twice) and
// with tail calls (which it drops in strict code).

/** Each completes once the native side has accepted the record. */
export function error(message: string): Promise<void> {
  return send('error', message, new Error().stack)
}

export function warn(message: string): Promise<void> {
  return send('warn', message, new Error().stack)
}

export function info(message: string): Promise<void> {
  return send('info', message, new Error().stack)
}

export function debug(message: string): Promise<void> {
  return send('debug', message, new Error().stack)
}

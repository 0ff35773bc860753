// The five log levels: their names, filter ranks, the numbers the native side uses and how the
// interface draws them.

export const LOG_LEVELS = ['error', 'warn', 'info', 'debug', 'trace'] as const
export type LogLevel = (typeof LOG_LEVELS)[number]

/** Lower is more severe; an entry is shown when its rank is at most the chosen level's. */
export const LOG_LEVEL_RANK: Readonly<Record<LogLevel, number>> = {
  error: 0,
  warn: 1,
  info: 2,
  debug: 3,
  trace: 4,
}

/** The numbers of the native log call and the log event. */
export const LOG_LEVEL_NUMBER: Readonly<Record<LogLevel, number>> = {
  trace: 1,
  debug: 2,
  info: 3,
  warn: 4,
  error: 5,
}

export interface LogLevelStyle {
  readonly icon: string
  /** A theme colour role. */
  readonly color: string
}

export const LOG_LEVEL_STYLE: Readonly<Record<LogLevel, LogLevelStyle>> = {
  error: { icon: 'mdi-close-circle', color: 'error' },
  warn: { icon: 'mdi-alert', color: 'warning' },
  info: { icon: 'mdi-information', color: 'info' },
  debug: { icon: 'mdi-bug', color: 'on-surface-variant' },
  trace: { icon: 'mdi-dots-horizontal', color: 'on-surface-variant' },
}

export function isLogLevel(value: unknown): value is LogLevel {
  return typeof value === 'string' && (LOG_LEVELS as readonly string[]).includes(value)
}

/** Unknown numbers read as `info`. */
export function mapLogLevel(level: unknown): LogLevel {
  const found = LOG_LEVELS.find((name) => LOG_LEVEL_NUMBER[name] === level)
  return found ?? 'info'
}

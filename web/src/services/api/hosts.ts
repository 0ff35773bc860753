// Which servers the interface may call, and with which scheme.
import { appConfig } from '../../config'
import { AppError, AppErrorCode } from '../errors'

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

const PORT = '(?::[0-9]+)?'
const DIGITS = '[0-9]{1,3}'

/** A host text is allowed when one of these matches it whole. */
export const ALLOWED_HOST_PATTERNS: readonly RegExp[] = [
  // One or more labels under the service's domain; no port, path or user part.
  new RegExp(`^(?:[A-Za-z0-9-]+\\.)+${escapeRegExp(appConfig.installation.serviceDomain)}$`),
  new RegExp(`^localhost${PORT}$`),
  new RegExp(`^127\\.0\\.0\\.1${PORT}$`),
  new RegExp(`^192\\.168\\.${DIGITS}\\.${DIGITS}${PORT}$`),
  new RegExp(`^10\\.${DIGITS}\\.${DIGITS}\\.${DIGITS}${PORT}$`),
]

export function isAllowedHost(host: string): boolean {
  return ALLOWED_HOST_PATTERNS.some((pattern) => pattern.test(host))
}

/** The host's name without its port: "[::1]" keeps its brackets. */
function hostName(host: string): string {
  if (host.startsWith('[')) {
    const end = host.indexOf(']')
    return end < 0 ? host : host.slice(0, end + 1)
  }
  return host.split(':', 1)[0] ?? ''
}

/**
 * A host on this machine: `localhost`, an address in 127/8 or `[::1]`. Only these are reached over
 * plain http: on the local network anyone could read the API key off the wire.
 */
export function isLocalHost(host: string): boolean {
  const name = hostName(host)
  return name === 'localhost' || name === '[::1]' || /^127\.[0-9]+\.[0-9]+\.[0-9]+$/.test(name)
}

const SCHEME_PREFIXES = ['http://', 'https://'] as const

function splitScheme(host: string): { prefix: string; rest: string } {
  const prefix = SCHEME_PREFIXES.find((scheme) => host.startsWith(scheme) && host.length > scheme.length)
  return prefix ? { prefix, rest: host.slice(prefix.length) } : { prefix: '', rest: host }
}

/**
 * The scheme and host of a server, without a trailing slash. A host without a scheme gets http
 * when it is on this machine and https otherwise. Every request carries the API key, so any other
 * server, one on the local network included, is always reached over https, even when the host
 * text names http.
 */
export function baseUrl(host: string): string {
  const { prefix, rest } = splitScheme(host)
  if (!isAllowedHost(rest)) {
    throw new AppError(AppErrorCode.NETWORK_ERROR, `Host not allowed: ${rest}`)
  }
  const scheme = isLocalHost(rest) ? prefix || 'http://' : 'https://'
  return scheme + rest
}

// How the Settings page writes a failure into its log records: an error object as its kind and
// message ("Error: …"), anything else (native failures arrive as plain text) as its text.
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`
  return String(failure)
}

// The program's own native command: downloads a ZIP archive and unpacks it below a folder.
import { invoke } from '../../shell/bridge'

/**
 * The paths written, relative to `destDir` with "/" separators, in the archive's order; empty when
 * the server had nothing to send. Rejects with the command's error text.
 */
export function downloadAndExtractZip(url: string, authToken: string, destDir: string): Promise<string[]> {
  return invoke<string[]>('download_and_extract_zip', { url, authToken, destDir })
}

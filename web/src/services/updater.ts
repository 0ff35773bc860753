// The once-per-start update flow: ask the updater, offer a newer version to the user, and on
// consent install it and start the new copy. Failed checks and installs are only logged; the
// program keeps running the version it has.
import { message } from '../shell/dialog'
import { relaunch } from '../shell/process'
import { check, type Update } from '../shell/updater'
import { getErrorMessage } from './errors'
import * as logger from './logger'
import { bringWindowToFront } from './window'

export const INSTALL = 'Install'
export const LATER = 'Later'

export function offerText(version: string): string {
  return [
    `A new version of Tolva Helper is available: ${version}.`,
    'The helper will restart automatically after the update is installed. If you have files checked out, send them back or discard them first to avoid losing work.',
    'Install now?',
  ].join('\n\n')
}

/** Resolves with whether the user chose to install. A failing dialog is not caught here. */
async function askToInstall(update: Update): Promise<boolean> {
  await bringWindowToFront()
  const answer = await message(offerText(update.version), {
    title: 'Update available',
    kind: 'info',
    buttons: [INSTALL, LATER],
  })
  return answer === INSTALL
}

async function installAndRelaunch(update: Update): Promise<void> {
  try {
    await update.downloadAndInstall()
    await logger.info('Update installed, relaunching')
    await relaunch()
  } catch (error) {
    await logger.warn(`Update install failed: ${getErrorMessage(error)}`)
  }
}

/** Never fails for a failed check or install; it does for a dialog that cannot be shown. */
export async function checkForUpdates(): Promise<void> {
  let update: Update | null
  try {
    update = await check()
  } catch (error) {
    await logger.warn(`Update check failed: ${getErrorMessage(error)}`)
    return
  }
  if (update === null) {
    await logger.info('Helper is up to date')
    return
  }
  await logger.info(`Update available: ${update.currentVersion} → ${update.version}`)
  if (!(await askToInstall(update))) {
    await logger.info('User declined update')
    return
  }
  await logger.info('Downloading and installing update…')
  await installAndRelaunch(update)
}

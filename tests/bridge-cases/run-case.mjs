// Runs one case of cases.json through a `call(cmd, args, bodyText)` that answers
// { ok: true, value } or { ok: false, error } (bytes already given as { $bytes: text }), and
// answers what each step got beside what it should have got, ready for one deep comparison.

const FOLDER_NAMES = ['home', 'documents', 'appData', 'appLocalData', 'appConfig', 'appCache', 'appLog'];

/** The folders of a run whose home is `home` and whose XDG folders follow the usual layout. */
export function foldersUnder(home, identifier = 'com.brenmark.tolva-helper') {
  const data = `${home}/.local/share/${identifier}`;
  return {
    home,
    documents: `${home}/Documents`,
    appData: data,
    appLocalData: data,
    appConfig: `${home}/.config/${identifier}`,
    appCache: `${home}/.cache/${identifier}`,
    appLog: `${home}/.local/state/${identifier}`,
  };
}

function withFolders(value, folders) {
  if (typeof value === 'string') {
    return FOLDER_NAMES.reduce((text, name) => text.replaceAll(`{${name}}`, folders[name]), value);
  }
  if (Array.isArray(value)) return value.map((item) => withFolders(item, folders));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, withFolders(item, folders)]));
  }
  return value;
}

const ANSWER_REFERENCE = /^\$(\d+)$/;

function withAnswers(value, answers) {
  if (typeof value === 'string') {
    const reference = ANSWER_REFERENCE.exec(value);
    return reference ? answers[Number(reference[1])] : value;
  }
  if (Array.isArray(value)) return value.map((item) => withAnswers(item, answers));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, withAnswers(item, answers)]));
  }
  return value;
}

function expectedOf(step, folders, answers) {
  if (step.error !== undefined) {
    const text = withFolders(step.error, folders).replace(/\$(\d+)/g, (_, n) => String(answers[Number(n)]));
    return { error: text };
  }
  if (step.answerType !== undefined) return { answerType: step.answerType };
  return { answer: withFolders(step.answer, folders) };
}

function gotOf(step, result) {
  if (!result.ok) return { error: result.error };
  if (step.answerType !== undefined) return { answerType: result.value === null ? 'null' : typeof result.value };
  return { answer: result.value };
}

export async function runCase(testCase, folders, call) {
  const answers = [];
  const got = [];
  const expected = [];
  for (const [index, step] of testCase.steps.entries()) {
    const args = withAnswers(withFolders(step.args ?? {}, folders), answers);
    const result = await call(step.cmd, args, step.bodyText);
    answers.push(result.ok ? result.value : undefined);
    got.push({ step: index, cmd: step.cmd, ...gotOf(step, result) });
    expected.push({ step: index, cmd: step.cmd, ...expectedOf(step, folders, answers) });
  }
  return { got, expected };
}

// A reporter for Node's test runner beside its TAP output: writes each case the suite skipped,
// with the reason the case gave, one line each ("<case>: <reason>"), to its destination file
// (build/test-skips/<suite>.txt, see cmake/E2eSuite.cmake). A skipped case counts as passed in
// ctest's summary; scripts/test names these after it.
export default async function* skippedCases(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { name, skip } = event.data;
    if (skip === undefined || skip === false) continue;
    yield `${name}: ${skip === true ? 'no reason given' : skip}\n`;
  }
}

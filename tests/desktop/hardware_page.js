// The page's side of the termination tests in the installed edition: a fan profile and a GPU fan
// curve are set running, and once both drive their fans the page says it is ready and waits for
// the end.
(async () => {
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test) => {
    for (let i = 0; i < 600; i++) {
      if (await test()) return;
      await sleep(100);
    }
    throw new Error('the fans were not driven');
  };
  try {
    for (let i = 0; i < 300 && !window.quorvant; i++) await sleep(100);
    const fans = { '/lpc/chip0/control/1': { mode: 'fixed', pct: 70 } };
    await window.quorvant.invoke('fans_save', { config: { profiles: [{ name: 'P', fans }], active: 'P', enabled: true } });
    const curve = { mode: 'curve', points: [[40, 50], [80, 100]] };
    await window.quorvant.invoke('oc_apply', { gpu: 0, settings: { coreOffset: 0, memOffset: 0, powerPct: 100, fan: curve } });
    await until(async () => {
      const info = await window.quorvant.invoke('fans_info', {});
      return info.controls.some((c) => c.id === '/lpc/chip0/control/1' && c.target === 70);
    });
    await until(async () => (await window.quorvant.invoke('oc_info', {})).gpus[0].state.fans[0] === 75);
    report('print:ready');
  } catch (error) {
    report('print:failure ' + error);
  }
})();

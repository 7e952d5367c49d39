// The app's test mode only checks buttons and screens; the agent just
// confirms the session so nothing real is touched.
export const testModeFlow = {
  name: 'shop_onboarding_test',
  title: '开店测试模式',
  profileKey: 'test',
  retryMode: 'current_step',
  steps: [
    {
      code: 'SHOP_ONBOARDING_TEST_MODE',
      name: '测试模式：不执行真实开店',
      run: async (ctx) => ctx.log('当前为开店测试模式，未打开任何平台页面'),
    },
  ],
};

// The one account a person signs in with on the local stack. Kept apart from
// the identity realm so the launcher can name it without loading the
// provider (which talks on the console as it loads).
export const DEMO_LOGIN = { name: 'demo', password: 'brivaneth-demo', account: 'demo' };

import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { reportFirstPaint } from './firstPaint'
import router from './router'
import vuetify from './plugins/vuetify'
import './styles/global.css'

createApp(App).use(createPinia()).use(router).use(vuetify).mount('#app')
reportFirstPaint()
